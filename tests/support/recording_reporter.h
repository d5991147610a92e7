/*
 * Records each Reporter callback a job makes so tests can assert on it. Every callback except
 * setProgressPosition appends a text line to `events` in call order. Statuses, messages,
 * questions, ends and positions are also kept in their own vectors. Tests can queue replies in
 * `answers` to script what ask returns.
 */
#pragma once
// A Reporter that records what a job reported, in order, for tests to assert on.

#include <deque>
#include <string>
#include <vector>

#include "core/job_control.h"

namespace lazarine::testing {

class RecordingReporter final : public Reporter {
public:
    void setStatus(std::string_view text) override {
        statuses.emplace_back(text);
        events.push_back("status: " + std::string(text));
    }
    void setProgressRange(uint32_t low, uint32_t high) override {
        events.push_back("range: " + std::to_string(low) + "-" + std::to_string(high));
    }
    // Positions are kept only here and are never added to `events`.
    void setProgressPosition(uint32_t position) override { positions.push_back(position); }
    void message(std::string_view text) override {
        messages.emplace_back(text);
        events.push_back("message: " + std::string(text));
    }
    void jobEnded(JobEnd end) override {
        ends.push_back(end);
        // Any end that is neither Scan nor Search is logged as "ended: carve".
        events.push_back(end == JobEnd::Scan     ? "ended: scan"
                         : end == JobEnd::Search ? "ended: search"
                                                 : "ended: carve");
    }
    // Answers from `answers` in order, then `defaultAnswer`.
    bool ask(std::string_view question) override {
        questions.emplace_back(question);
        events.push_back("ask: " + std::string(question));
        // Once the queued answers run out, every further question gets defaultAnswer, which starts
        // as true.
        if (answers.empty())
            return defaultAnswer;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }

    std::vector<std::string> events;  // statuses, ranges, messages and questions in order
    std::vector<std::string> statuses;
    std::vector<std::string> messages;
    std::vector<JobEnd> ends;
    std::vector<std::string> questions;
    std::vector<uint32_t> positions;
    std::deque<bool> answers;
    bool defaultAnswer = true;
};

}  // namespace lazarine::testing

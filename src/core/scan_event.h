#pragma once
// What a parser reports while it scans, as data: the kind of event, its numbers and its
// subject. The kinds are declared by each file system; the front ends word them (the
// wizard's status line and message boxes, the command line's log) and may act on the
// cause of one that ends a scan.

#include <cstdint>
#include <string>
#include <utility>

namespace lazarine {

// Why a scan could not go on.
enum class FailureCause : uint8_t {
    None,            // not a failure: a step of the scan
    NotThisFormat,   // the volume is not of the format the scan was asked for
    Unreadable,      // a structure every listing starts from cannot be read
    Invalid,         // a structure holds values the format does not allow
    ModeNotOffered,  // the recovery mode asked for is not offered for this format
    OutOfMemory,     // the volume holds more than memory can
};

// Where the front ends show an event: on the status line, or in a message the user sees
// before the job goes on.
enum class EventShown : uint8_t { Status, Message };

// One kind of event. `key` stays the same from release to release (logs and saved
// sessions store it). `text` is how it is worded: "{1}" and "{2}" stand for its numbers,
// "{1:size}" and "{2:size}" for the same as a size ("2.1 GB"), "{s}" for its subject.
struct EventKind {
    constexpr EventKind(const char* kindKey, const char* wording,
                        FailureCause failureCause = FailureCause::None,
                        EventShown where = EventShown::Status)
        : key(kindKey), text(wording), cause(failureCause), shown(where) {}
    const char* key;
    const char* text;
    FailureCause cause;
    EventShown shown;
};

struct ScanEvent {
    ScanEvent() = default;
    ScanEvent(const EventKind* eventKind, uint64_t firstNumber = 0, uint64_t secondNumber = 0,
              std::string about = {})
        : kind(eventKind), first(firstNumber), second(secondNumber), subject(std::move(about)) {}
    const EventKind* kind = nullptr;
    uint64_t first = 0;
    uint64_t second = 0;
    std::string subject;  // a name from the disk, or what a check found
};

// The event in its kind's words.
std::string eventText(const ScanEvent& event);

}  // namespace lazarine

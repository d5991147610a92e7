// The single-instance lock, the bridge between workers and pages, and the file list's
// column widths.

#include <QProgressBar>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>

#include "gui/gui_support.h"
#include "platform/instance_lock.h"
#include "support/fixture.h"
#include "ui/check_list_ctrl.h"
#include "ui/job_runner.h"
#include "ui/page_reporter.h"
#include "ui/rate_label.h"

namespace lazarine::testing {
namespace {

TEST(InstanceLock, OnlyOneHolderAtATime) {
    std::filesystem::path folder = freshFolder("locks");
    platform::InstanceLock first;
    platform::InstanceLock second;
    ASSERT_TRUE(first.acquire(folder, "lazarine"));
    EXPECT_FALSE(second.acquire(folder, "lazarine"));
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_TRUE(second.acquire(folder, "lazarine"));
    EXPECT_FALSE(platform::InstanceLock().acquire(folder / "missing", "lazarine"));
    // A link planted under the lock's name in a shared folder is not followed.
    std::filesystem::create_symlink(folder / "elsewhere", folder / "planted.lock");
    EXPECT_FALSE(platform::InstanceLock().acquire(folder, "planted"));
    EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
}

TEST(PageReporter, WorkerQuestionsAreAnsweredOnTheUiThread) {
    ScriptedPrompter prompter;
    prompter.answers = {true, false};
    QWidget page;
    ui::PageReporter reporter(prompter, &page);
    ui::JobRunner runner(reporter, &page);
    std::vector<std::string> statuses;
    QObject::connect(&reporter, &ui::PageReporter::statusChanged,
                     [&](const QString& s) { statuses.push_back(s.toStdString()); });
    std::atomic<int> answers{0};
    std::atomic<bool> done{false};
    QObject::connect(&runner, &ui::JobRunner::finished, [&] { done = true; });
    runner.start([&] {
        reporter.setStatus("before");
        if (reporter.ask("first?"))
            answers += 1;
        if (reporter.ask("second?"))
            answers += 10;
        reporter.message("told");
        return true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_EQ(answers.load(), 1);
    EXPECT_EQ(prompter.questions, (std::vector<std::string>{"first?", "second?"}));
    EXPECT_EQ(prompter.messages, (std::vector<std::string>{"told"}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"before"}));
}

TEST(PageReporter, StoppingAWorkerThatWaitsForAnAnswerDoesNotHang) {
    ScriptedPrompter prompter;
    QWidget page;
    ui::PageReporter reporter(prompter, &page);
    ui::JobRunner runner(reporter, &page);
    std::atomic<bool> asked{false};
    std::atomic<bool> answer{true};
    runner.start([&] {
        asked = true;
        answer = reporter.ask("never answered");
        return true;
    });
    // The event loop does not run here, so the question stays pending.
    while (!asked)
        QThread::msleep(1);
    QThread::msleep(20);
    runner.stopAndWait();
    EXPECT_FALSE(runner.running());
    EXPECT_FALSE(answer.load());
}

// A long name widens the name column only as far as the other columns stay in view.
TEST(CheckListCtrl, NameColumnGrowsWithoutPushingTheOtherColumnsOut) {
    ui::CCheckListCtrl list;
    list.resize(800, 300);
    list.show();
    const int first = list.columnWidth(0);
    auto othersFit = [&] {
        int right = 0;
        for (int c = 1; c < list.columnCount() - 1; ++c)
            right += list.columnWidth(c);
        return list.columnWidth(0) + right + list.fontMetrics().horizontalAdvance("-R-H-S-A") <=
               list.viewport()->width();
    };
    list.addRow(0, {}, {"a.txt", "", "", "", "1 Bytes", "-A"}, false);
    list.fitNameColumn();
    EXPECT_EQ(list.columnWidth(0), first);

    // A long name takes up to half the view, even where the other columns must then scroll.
    list.addRow(1, {}, {QString(60, 'n') + ".txt", "", "", "", "1 Bytes", "-A"}, false);
    list.fitNameColumn();
    EXPECT_GT(list.columnWidth(0), first);
    EXPECT_GE(list.columnWidth(0), list.viewport()->width() / 2);
    EXPECT_EQ(list.textElideMode(), Qt::ElideMiddle);  // the cut keeps the extension

    // With room to spare the whole name shows.
    list.resize(2400, 300);
    list.fitNameColumn();
    EXPECT_GE(list.columnWidth(0), list.fontMetrics().horizontalAdvance(QString(60, 'n')));
    EXPECT_TRUE(othersFit());
}

TEST(RateLabel, FollowsItsProgressBarAndStartsOverWithANewRange) {
    QWidget page;
    auto* bar = new QProgressBar(&page);
    auto* rate = new ui::RateLabel(bar, &page);
    double now = 0;
    rate->clock = [&] { return now; };
    page.show();
    bar->setRange(0, 200);
    bar->setValue(0);
    now = 2;
    bar->setValue(10);
    EXPECT_EQ(rate->text(), "2.5 %/s, 38 s left");
    rate->setUnit(ProgressUnit::Files);
    now = 4;
    bar->setValue(20);
    EXPECT_EQ(rate->text(), "5 files/s, 36 s left");

    // A new range is a new job: nothing is known of its rate yet.
    bar->setRange(0, 50);
    bar->setValue(1);
    EXPECT_EQ(rate->text(), "");
    bar->hide();
    EXPECT_TRUE(rate->isHidden());
    bar->show();
    EXPECT_FALSE(rate->isHidden());
}

}  // namespace
}  // namespace lazarine::testing

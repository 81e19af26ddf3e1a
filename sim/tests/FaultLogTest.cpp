// The master station with logs it cannot write: a full disk, a file where the Logs folder
// should be, a folder without write permission. It must keep serving and say so once.

#include "sim/tests/FaultSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

namespace {

using namespace Fault;

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Starts the master in a home folder that `spoil` has prepared, lets two terminals log in and
// heartbeat, and checks that they were served and that standard error reports the log failure,
// with `reason`, exactly once, and nothing twice.
void ExpectServedAndReportedOnce(const std::function<void(const std::string& home)>& spoil, const std::string& reason) {
    CTempFolder root;
    ASSERT_FALSE(root.Path().empty());
    CServeChild serve;
    fs::create_directories(root.Path() + "/home");
    spoil(root.Path() + "/home");
    ASSERT_TRUE(serve.Start(root.Path(), {"--tcp"}));
    const int port = serve.WaitReady();
    ASSERT_GT(port, 0) << serve.ReadyLine() << serve.StandardError();

    const SFleetRun run = RunFleet(port, {"--count", "2", "--first-address", "11", "--source-base", "127.6.0.1",
                                          "--heartbeat", "1", "--answer-timeout", "2", "--duration", "2.5"});
    EXPECT_EQ(run.totals.counters.loginsConfirmed, 2u);
    EXPECT_GE(run.totals.counters.heartbeatsConfirmed, 2u);
    EXPECT_EQ(run.totals.counters.errors, 0u);
    EXPECT_EQ(run.totals.linksLost, 0u);
    EXPECT_EQ(serve.Stop(), 0);

    // Dozens of records failed; one report.
    const std::string errors = serve.StandardError();
    EXPECT_EQ(Occurrences(errors, "cannot write the logs"), 1u) << errors;
    EXPECT_NE(errors.find(reason), std::string::npos) << errors;
    std::set<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end = errors.find('\n'); end != std::string::npos; begin = end + 1, end = errors.find('\n', begin))
        EXPECT_TRUE(lines.insert(errors.substr(begin, end - begin)).second) << errors.substr(begin, end - begin);
}

TEST(FaultLog, FullDiskOrNoLogsFolderLeavesTheMasterServing) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> spoil;
        const char* reason;
    } rows[] = {
        // Every file the master would write today (and tomorrow, should the day turn during the
        // test) leads to /dev/full, where every write fails with ENOSPC.
        {"full disk",
         [](const std::string& home) {
             fs::create_directories(home + "/Logs");
             for (int day : {0, 1})
                 for (const char* kind :
                      {"StreamData-%s.txt", "RawStreamData-%s.txt", "TraceData-%s.txt", "StreamParse-%s.html"}) {
                     char name[64];
                     std::snprintf(name, sizeof name, kind, DayText(day).c_str());
                     fs::create_symlink("/dev/full", home + "/Logs/" + name);
                 }
             fs::create_symlink("/dev/full", home + "/Logs/runlog.log");
         },
         "No space left on device"},
        // A plain file where the folder should be: the folder cannot be made, no file opens.
        {"a file named Logs", [](const std::string& home) { std::ofstream(home + "/Logs") << "not a folder"; },
         "Not a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ExpectServedAndReportedOnce(row.spoil, row.reason);
    }
}

TEST(FaultLog, ReadOnlyLogsFolderLeavesTheMasterServing) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root from writing";
    ExpectServedAndReportedOnce(
        [](const std::string& home) {
            fs::create_directories(home + "/Logs");
            chmod((home + "/Logs").c_str(), 0555);
        },
        "Permission denied");
}

}  // namespace

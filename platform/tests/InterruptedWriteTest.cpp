// A settings file rewritten over and over by a process that is killed at a random moment: what is
// left must be the old file or the new one, whole, and the settings reader must read that file and
// never a temporary one left beside it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "platform/Profile.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

// A settings file of `keys` keys whose values are `fill` repeated: large enough that writing it
// takes a while, so that kills land in the middle of writes.
std::string SettingsText(int keys, char fill) {
    std::string text = "[Vardeko]\n";
    for (int i = 0; i < keys; ++i) text += "Key" + std::to_string(i) + "=" + std::string(40, fill) + "\n";
    return text;
}

// Runs `write(1)`, `write(0)`, `write(1)`, ... in a child process until it is killed after a random
// delay, `rounds` times; after each kill the file at `path` must be `contents[0]` or `contents[1]`,
// and `read` (the settings reader) must see the same one. The delays run from 0 to 20 ms, or to three
// writes where writing takes longer (sanitizer builds), and widen while no kill has landed after a
// whole write, so that kills land before, in and between writes. Answers in `seen` how many rounds found each file.
void KillWritersAndCheck(const std::string& path, const std::string (&contents)[2],
                         const std::function<bool(int)>& write, const std::function<int()>& read, int rounds,
                         int (&seen)[2]) {
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(write(0));
    const auto oneWrite =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    long long window = std::max<long long>(20000, 3 * oneWrite.count());
    std::minstd_rand random(11);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int which = 1;; which ^= 1)
                if (!write(which)) _exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(random()) % (window + 1)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed before it was killed";

        std::string bytes;
        ASSERT_TRUE(ReadFileBytes(path, bytes));
        const int which = bytes == contents[0] ? 0 : (bytes == contents[1] ? 1 : -1);
        ASSERT_NE(which, -1) << "torn file of " << bytes.size() << " bytes";
        EXPECT_EQ(read(), which);
        ++seen[which];
        // A child can write more slowly than its parent did (a sanitizer's first writes after the
        // fork): while no kill has come after a whole write, the window widens.
        if (seen[1] == 0) window = std::min<long long>(window * 3 / 2, 5000000);
    }
}

class InterruptedWrite : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vardeko-interrupted-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        fs::create_directories(m_dir + "/config");
        m_path = m_dir + "/config/Setting.ini";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Every file beside the settings file is a temporary one of its writer, named after it.
    void ExpectOnlyTemporariesBeside() {
        for (const auto& entry : fs::directory_iterator(m_dir + "/config")) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "Setting.ini" || name.rfind("Setting.ini.tmp", 0) == 0) << name;
        }
    }

    std::string m_dir;
    std::string m_path;
};

TEST_F(InterruptedWrite, WholeFileIsOldOrNewAfterKill) {
    const std::string contents[2] = {SettingsText(1000, 'a'), SettingsText(1000, 'b')};
    ASSERT_TRUE(WriteFileAtomic(m_path, contents[0]));
    const tstring path = FromUtf8(m_path);
    int seen[2] = {0, 0};
    KillWritersAndCheck(
        m_path, contents, [&](int which) { return WriteFileAtomic(m_path, contents[which]); },
        [&] { return ProfileGetString(kSettingsSection, L"Key999", L"", path) == tstring(40, L'b') ? 1 : 0; }, 30,
        seen);
    // Both files turn up over the rounds, so the kills did land between and during writes.
    EXPECT_GT(seen[1], 0);
    ExpectOnlyTemporariesBeside();
}

TEST_F(InterruptedWrite, ProfileKeyIsOldOrNewAfterKill) {
    // One key of a large file switches between two long values through the settings writer,
    // which reads, edits and replaces the whole file.
    const tstring path = FromUtf8(m_path);
    const tstring values[2] = {tstring(4000, L'x'), tstring(4000, L'y')};
    ASSERT_TRUE(WriteFileAtomic(m_path, SettingsText(300, 'a')));
    std::string contents[2];
    for (int which : {1, 0}) {
        ASSERT_TRUE(ProfileWriteString(kSettingsSection, L"Pw", values[which], path));
        ASSERT_TRUE(ReadFileBytes(m_path, contents[which]));
    }
    int seen[2] = {0, 0};
    KillWritersAndCheck(
        m_path, contents, [&](int which) { return ProfileWriteString(kSettingsSection, L"Pw", values[which], path); },
        [&] { return ProfileGetString(kSettingsSection, L"Pw", L"", path) == values[1] ? 1 : 0; }, 30, seen);
    EXPECT_GT(seen[1], 0);
    ExpectOnlyTemporariesBeside();
}

}  // namespace

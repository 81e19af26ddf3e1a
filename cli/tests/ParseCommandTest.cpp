// vardeko-cli parse end to end: the built program run with frames on its command line and its
// standard input.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/tests/TextTestUtil.h"

namespace {

struct SRun {
    int status = -1;
    std::string out;
};

// Runs vardeko-cli with `args` (shell words), feeding `input` on standard input; standard error
// goes to `errFile`.
SRun RunCli(const std::string& args, const std::string& input = "", const std::string& errFile = "/dev/null") {
    // One input file per process: ctest runs the cases of this program side by side.
    const std::filesystem::path inFile =
        std::filesystem::temp_directory_path() / ("vardeko_cli_test_in_" + std::to_string(getpid()) + ".txt");
    {
        std::ofstream in(inFile, std::ios::binary);
        in << input;
    }
    const std::string command =
        std::string("'") + VARDEKO_CLI_PATH + "' " + args + " < '" + inFile.string() + "' 2> '" + errFile + "'";
    SRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) run.out.append(buf.data(), n);
    const int raw = pclose(pipe);
    std::filesystem::remove(inFile);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Uplink write answer: area 440100, terminal 300, DI E0000130, result 04.
const std::string kAnswer = "68 11 00 11 00 68 88 00 01 44 2C 01 00 05 04 60 00 00 30 01 00 E0 04 78 16";

const std::string kAnswerHtml =
    "<h3>报文解析详情</h3><br><hr color=blue><br>"
    "数据长度:<font color=blue>【17】</font>"
    "功能码:<font color=blue>【8(用户数据)】</font> 方向:<font color=blue>【1】</font> 启动:<font "
    "color=blue>【0】</font> "
    "计数有效位:<font color=blue>【0】</font> 【请求访问】:<font color=blue>【0】</font><br>"
    "区域码:<font color=blue>【440100】</font> 终端地址:<font color=blue>【000300(00012C)】</font> "
    "主站地址:<font color=blue>【5】</font><br>"
    "AFN:<font color=blue>【4(写参数)】</font><br>"
    "时标:<font color=blue>【0】</font> 首位:<font color=blue>【1】</font> 末位:<font color=blue>【1】</font> "
    "请求确认(Con):<font color=blue>【0】</font> 帧序号:<font color=blue>【0】</font><br><hr color=blue><br>"
    "信息点:<font color=blue>【00 00(0)】</font><br>"
    "数据标识:<font color=blue>【E0000130(终端时间)】</font><br>"
    "数据:<font color=blue>【04(无此数据项)】</font><br>"
    "<br>校验和:<font color=blue>【78】</font><br><hr color=blue>\n";

class ParseCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = std::filesystem::temp_directory_path() /
                 ("vardeko_cli_home_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_home);
        m_err = m_home / "stderr.txt";
    }
    void TearDown() override { std::filesystem::remove_all(m_home); }

    std::string Home() const { return "parse --home '" + m_home.string() + "' "; }

    std::filesystem::path m_home;
    std::filesystem::path m_err;
};

}  // namespace

TEST_F(ParseCommandTest, ExactDescriptionFromArgumentsAndInput) {
    // Spaced bytes in one argument, several arguments, contiguous hex, standard input.
    std::string contiguous;
    for (char c : kAnswer)
        if (c != ' ') contiguous += c;
    const std::string rows[] = {
        "--builtin '" + kAnswer + "'",
        "--builtin " + kAnswer,
        "--builtin " + contiguous,
    };
    for (const auto& args : rows) {
        SCOPED_TRACE(args);
        const SRun run = RunCli(Home() + args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kAnswerHtml);
    }
    const SRun piped = RunCli(Home() + "--builtin", "\n" + kAnswer + "\r\n\n" + contiguous + "\n");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, kAnswerHtml + kAnswerHtml);
}

TEST_F(ParseCommandTest, CatalogueFromTheHomeFolderOrBuiltIn) {
    // With an empty home folder only the protocol part is known: E0000107 has no data set.
    const std::string read = "68 11 00 11 00 68 88 00 01 44 2C 01 00 05 0A 60 00 00 07 01 00 E0 15 66 16";
    EXPECT_NE(RunCli(Home() + read, "", m_err.string()).out.find("E0000107(未配置)"), std::string::npos);
    EXPECT_EQ(ReadFile(m_err), "") << "missing catalogue files are no error";
    EXPECT_NE(RunCli(Home() + "--builtin " + read).out.find("心跳周期:<font color=blue>【15(15)】"), std::string::npos);

    const std::string dataset =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dataset><group>"
        "<data id=\"E0000107\" name=\"心跳\"><item name=\"周期\" type=\"BCD\" len=\"1\" "
        "dim=\"分\"/></data></group></dataset>\n";
    std::ofstream(m_home / "dataset.xml") << dataset;
    EXPECT_NE(RunCli(Home() + read).out.find("周期(分):<font color=blue>【15(15)】"), std::string::npos);

    // Saved as UTF-16 (an editor's "Unicode"), the same file reads the same.
    std::string declared = dataset;
    declared.replace(declared.find("UTF-8"), 5, "UTF-16");
    std::ofstream(m_home / "dataset.xml", std::ios::binary) << Utf16File(declared, false);
    EXPECT_NE(RunCli(Home() + read).out.find("周期(分):<font color=blue>【15(15)】"), std::string::npos);

    // A file that is there but loads nothing is named on standard error, with the reason; the frame
    // is still described with what is known.
    std::ofstream(m_home / "dataset.xml") << "<dataset><group>";
    std::ofstream(m_home / "datalist.xml") << "<lists/>";
    const SRun broken = RunCli(Home() + read, "", m_err.string());
    EXPECT_EQ(broken.status, 0);
    EXPECT_NE(broken.out.find("E0000107(未配置)"), std::string::npos);
    const std::string err = ReadFile(m_err);
    for (const std::string& part : {(m_home / "dataset.xml").string() + " is not well-formed XML",
                                    (m_home / "datalist.xml").string() + " has no datalist root element"})
        EXPECT_NE(err.find(part), std::string::npos) << part << " in " << err;
}

TEST_F(ParseCommandTest, PlainText) {
    const SRun run = RunCli(Home() + "--builtin --text " + kAnswer);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "报文解析详情\n\n"
              "数据长度:【17】功能码:【8(用户数据)】 方向:【1】 启动:【0】 计数有效位:【0】 【请求访问】:【0】\n"
              "区域码:【440100】 终端地址:【000300(00012C)】 主站地址:【5】\n"
              "AFN:【4(写参数)】\n"
              "时标:【0】 首位:【1】 末位:【1】 请求确认(Con):【0】 帧序号:【0】\n\n"
              "信息点:【00 00(0)】\n"
              "数据标识:【E0000130(终端时间)】\n"
              "数据:【04(无此数据项)】\n\n"
              "校验和:【78】\n\n");
}

TEST_F(ParseCommandTest, ExitStatuses) {
    const struct {
        const char* name;
        std::string args;
        std::string input;
        int status;
        const char* err;  // expected in standard error
    } rows[] = {
        {"good frame", "--builtin " + kAnswer, "", 0, ""},
        {"not hex", "--builtin 68 1G", "", 1, "frame: not hex"},
        {"does not decode", "--builtin 68 11 00 11 00 68", "", 1, "frame: the frame does not decode"},
        {"bad line among good ones", "--builtin", kAnswer + "\nzz\n" + kAnswer + "\n", 1, "line 2: not hex"},
        {"unknown option", "--bogus", "", 2, "unknown option"},
        {"--home without a folder", "--home", "", 2, "--home needs a folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SRun run = RunCli(row.args == "--home" ? "parse --home" : Home() + row.args, row.input, m_err.string());
        EXPECT_EQ(run.status, row.status);
        EXPECT_NE(ReadFile(m_err).find(row.err), std::string::npos) << ReadFile(m_err);
    }
    const SRun help = RunCli("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("parse"), std::string::npos);
    const SRun parseHelp = RunCli("parse --help");
    EXPECT_EQ(parseHelp.status, 0);
    EXPECT_NE(parseHelp.out.find("Exit status"), std::string::npos);
    EXPECT_EQ(RunCli("").status, 2);
    EXPECT_EQ(RunCli("frobnicate").status, 2);
}

// vardeko-cli parse end to end: the built program run with frames on its command line and its
// standard input.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/tests/TextTestUtil.h"

namespace {

// status is the shell's exit status, which is the program's, or -1 when popen fails or the process
// did not exit normally; out is everything written to standard output.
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
        // The stream closes at the end of this block, so every byte is on disk before the shell
        // opens the file; binary mode keeps "\r\n" and blank lines exactly as the tests give them.
        std::ofstream in(inFile, std::ios::binary);
        in << input;
    }
    // Only the program path, the input file and errFile are single-quoted; args go in bare so the
    // shell splits them into words, which is how tests pass a frame either as one quoted word or
    // as one word per byte.
    const std::string command =
        std::string("'") + VARDEKO_CLI_PATH + "' " + args + " < '" + inFile.string() + "' 2> '" + errFile + "'";
    SRun run;
    // popen runs the line through /bin/sh and connects only its standard output; standard error is
    // already redirected to errFile, which by default discards it.
    FILE* pipe = popen(command.c_str(), "r");
    // When the shell cannot be started, the run reports status -1 and empty output.
    if (pipe == nullptr) return run;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) run.out.append(buf.data(), n);
    // pclose waits for the shell and gives a wait status rather than an exit code; the input file
    // is removed only after the program has finished with it.
    const int raw = pclose(pipe);
    std::filesystem::remove(inFile);
    // Only a normal exit yields its code (0, 1 or 2 in these tests); a death by signal becomes -1,
    // which matches no expected status.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, so tests can
// compare an untouched stderr file with "".
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Uplink write answer: area 440100, terminal 300, DI E0000130, result 04.
const std::string kAnswer = "68 11 00 11 00 68 88 00 01 44 2C 01 00 05 04 60 00 00 30 01 00 E0 04 78 16";

// The fields follow kAnswer's 17 user data bytes: 88 gives function code 8 and direction 1, the
// area bytes 00 01 44 read back to front give 440100, 2C 01 00 give 0x00012C = 300, 30 01 00 E0
// give E0000130, and 78 is their byte sum modulo 256 (632 - 512 = 120 = 0x78).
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

// Gives each test a fresh home folder under the temporary directory; the name joins the run's
// random seed and the test name, so cases running side by side never share catalogue files or the
// stderr file.
class ParseCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = std::filesystem::temp_directory_path() /
                 ("vardeko_cli_home_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder must exist before the first run, because parse does not create a missing home
        // folder, as WritesNoFilesAndTheVersion checks.
        std::filesystem::create_directories(m_home);
        // Standard error is captured inside the home folder, so TearDown removes it too and
        // listings of the home folder include it.
        m_err = m_home / "stderr.txt";
    }
    void TearDown() override { std::filesystem::remove_all(m_home); }

    // Prefix for every parse run; the trailing space lets a test append options and frames
    // directly, and the quotes keep a home path with spaces as one word.
    std::string Home() const { return "parse --home '" + m_home.string() + "' "; }

    std::filesystem::path m_home;
    std::filesystem::path m_err;
};

}  // namespace

TEST_F(ParseCommandTest, ExactDescriptionFromArgumentsAndInput) {
    // Spaced bytes in one argument, several arguments, contiguous hex, standard input.
    std::string contiguous;
    // Strips the spaces, so the 25 bytes become 50 hex digits in one word.
    for (char c : kAnswer)
        if (c != ' ') contiguous += c;
    // The rows are one quoted word with spaces, 25 separate words (the shell splits the unquoted
    // list) and one contiguous word; each must give the same description.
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
    // Standard input gets a leading blank line, a CRLF line end and another blank line around the
    // two frames; blank lines produce no output and the carriage return is not read as part of the
    // frame, so exactly two descriptions follow one another.
    const SRun piped = RunCli(Home() + "--builtin", "\n" + kAnswer + "\r\n\n" + contiguous + "\n");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, kAnswerHtml + kAnswerHtml);
}

TEST_F(ParseCommandTest, CatalogueFromTheHomeFolderOrBuiltIn) {
    // With an empty home folder only the protocol part is known: E0000107 has no data set.
    const std::string read = "68 11 00 11 00 68 88 00 01 44 2C 01 00 05 0A 60 00 00 07 01 00 E0 15 66 16";
    // This read answer carries E0000107 (bytes 07 01 00 E0, low byte first) with the single data
    // byte 15; the empty home folder has no dataset, so the identifier is marked 未配置 while
    // standard error stays empty.
    EXPECT_NE(RunCli(Home() + read, "", m_err.string()).out.find("E0000107(未配置)"), std::string::npos);
    EXPECT_EQ(ReadFile(m_err), "") << "missing catalogue files are no error";
    // --builtin supplies the whole catalogue, which names the item 心跳周期 and shows the BCD byte 15
    // as 15.
    EXPECT_NE(RunCli(Home() + "--builtin " + read).out.find("心跳周期:<font color=blue>【15(15)】"), std::string::npos);

    const std::string dataset =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dataset><group>"
        "<data id=\"E0000107\" name=\"心跳\"><item name=\"周期\" type=\"BCD\" len=\"1\" "
        "dim=\"分\"/></data></group></dataset>\n";
    // Without --builtin the home folder's dataset is read: the item 周期 with dim 分 gets the label
    // 周期(分).
    std::ofstream(m_home / "dataset.xml") << dataset;
    EXPECT_NE(RunCli(Home() + read).out.find("周期(分):<font color=blue>【15(15)】"), std::string::npos);

    // Saved as UTF-16 (an editor's "Unicode"), the same file reads the same.
    std::string declared = dataset;
    // The declaration must name UTF-16 to match the bytes Utf16File writes; only the declaration
    // changes, so the expected line stays the same.
    declared.replace(declared.find("UTF-8"), 5, "UTF-16");
    std::ofstream(m_home / "dataset.xml", std::ios::binary) << Utf16File(declared, false);
    EXPECT_NE(RunCli(Home() + read).out.find("周期(分):<font color=blue>【15(15)】"), std::string::npos);

    // A file that is there but loads nothing is named on standard error, with the reason; the frame
    // is still described with what is known.
    std::ofstream(m_home / "dataset.xml") << "<dataset><group>";
    std::ofstream(m_home / "datalist.xml") << "<lists/>";
    const SRun broken = RunCli(Home() + read, "", m_err.string());
    // Broken catalogue files do not change the exit status; the frame falls back to what is known,
    // and E0000107 is again 未配置.
    EXPECT_EQ(broken.status, 0);
    EXPECT_NE(broken.out.find("E0000107(未配置)"), std::string::npos);
    const std::string err = ReadFile(m_err);
    // Each message names the file by its full path followed by the reason, so the check looks for
    // both together.
    for (const std::string& part : {(m_home / "dataset.xml").string() + " is not well-formed XML",
                                    (m_home / "datalist.xml").string() + " has no datalist root element"})
        EXPECT_NE(err.find(part), std::string::npos) << part << " in " << err;
}

// Identifiers the catalogue lacks: warnings with --check (the exit status stays), a list in JSON.
TEST_F(ParseCommandTest, IdentifiersMissingFromTheCatalogueAreNamed) {
    // A read answer for E0000107 and E0000999 (one byte each); the home folder has no catalogue, so
    // only the protocol part is known.
    const std::string sound =
        "68 18 00 18 00 68 88 00 01 44 2C 01 00 05 0A 60 00 00 07 01 00 E0 15 00 00 99 09 00 E0 01 E9 16";
    std::string err;
    // The frame holds two units of 00 00, one with E0000107 and its byte 15 and one with E0000999
    // and byte 01, which makes 0x18 = 24 user data bytes; --check turns catalogue gaps into
    // warnings but leaves the exit status at 0.
    const SRun checked = RunCli(Home() + "--check '" + sound + "'", "", m_err.string());
    EXPECT_EQ(checked.status, 0) << "missing identifiers are no fault of the frame";
    err = ReadFile(m_err);
    EXPECT_NE(err.find("vardeko-cli parse: frame: warning: data identifier E0000107 is not in the catalogue"),
              std::string::npos)
        << err;
    // An identifier the catalogue lacks takes the rest of the data with it: the unit after it is not read.
    EXPECT_EQ(err.find("E0000999"), std::string::npos) << err;
    // Without --check the description is all there is; with the whole catalogue E0000107 is known.
    RunCli(Home() + "'" + sound + "'", "", m_err.string());
    // Without --check, a missing identifier is only marked in the description, and nothing goes to
    // standard error.
    EXPECT_EQ(ReadFile(m_err), "");
    // With --builtin, E0000107 is known, so the decoder reaches the second unit and reports only
    // E0000999.
    RunCli(Home() + "--builtin --check '" + sound + "'", "", m_err.string());
    err = ReadFile(m_err);
    EXPECT_EQ(err.find("E0000107"), std::string::npos) << err;
    EXPECT_NE(err.find("E0000999 is not in the catalogue"), std::string::npos) << err;

    // --json reports the gaps in check.not_in_catalogue even without --check: the home folder run
    // lists only E0000107, the built-in run only E0000999, and a fully known frame gives an empty
    // array.
    const SRun json = RunCli(Home() + "--json '" + sound + "'");
    EXPECT_EQ(json.status, 0);
    const nlohmann::json object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["check"]["not_in_catalogue"], nlohmann::json::array({"E0000107"})) << json.out;
    const SRun builtin = RunCli(Home() + "--builtin --json '" + sound + "'");
    EXPECT_EQ(nlohmann::json::parse(builtin.out)["check"]["not_in_catalogue"], nlohmann::json::array({"E0000999"}));
    const SRun known = RunCli(Home() + "--builtin --json '" + kAnswer + "'");
    EXPECT_EQ(nlohmann::json::parse(known.out)["check"]["not_in_catalogue"], nlohmann::json::array());
}

TEST_F(ParseCommandTest, PlainText) {
    const SRun run = RunCli(Home() + "--builtin --text " + kAnswer);
    EXPECT_EQ(run.status, 0);
    // --text keeps the text and turns each <br> into a newline while dropping the other tags; for
    // example, the heading's "<br><hr color=blue><br>" becomes "\n\n".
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

// Statuses are 0 for a described frame, 1 when a frame cannot be read or decoded, and 2 for usage
// errors on the command line.
TEST_F(ParseCommandTest, ExitStatuses) {
    // A row with an empty err checks only the status, since find("") is 0 in any text; line
    // numbers in messages count standard input lines from 1, and one bad line gives status 1 even
    // when the others decode.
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
        // The --home row runs "parse --home" by itself, so the option is the last word and has no
        // folder; every other row gets the fixture's home first.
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
    // With no words at all, a command is needed: the status is 2 and the message starts standard
    // error (rfind at 0 tests the prefix).
    EXPECT_EQ(RunCli("", "", m_err.string()).status, 2);
    EXPECT_EQ(ReadFile(m_err).rfind("vardeko-cli: a command is needed", 0), 0u) << ReadFile(m_err);
    // An unknown command is a usage error as well.
    EXPECT_EQ(RunCli("frobnicate").status, 2);
    // An unknown option before the command has the one form of every unknown option.
    EXPECT_EQ(RunCli("--frobnicate parse", "", m_err.string()).status, 2);
    EXPECT_EQ(ReadFile(m_err).rfind("vardeko-cli: unknown option '--frobnicate'", 0), 0u) << ReadFile(m_err);
}

TEST_F(ParseCommandTest, FrameChecksAndDecodeFailuresAreNamed) {
    // kAnswer with checksum 79 and end byte 15 instead of 78 and 16.
    const std::string faulty = kAnswer.substr(0, kAnswer.size() - 5) + "79 15";
    // Rows build their frames from kAnswer's text: replacing characters 9-10 makes the second
    // length 0x0012; the header "68 20 00 20 00 68" before kAnswer's 19 remaining bytes announces
    // 32; 0x0012 = 18 leaves the 19th byte as checksum with no end byte; cutting " 78 16" leaves
    // only the user data; characters 24-25 are byte 8, so the area bytes read 00 AB 44.
    const struct {
        const char* name;
        std::string args;
        int status;
        // Every string must appear in standard error with "vardeko-cli parse: " in front; some
        // rows expect both the check's message and the decoder's message that repeats it.
        std::vector<std::string> err;
    } rows[] = {
        {"wrong checksum and end byte",
         faulty,
         0,
         {"frame: checksum 79, computed 78\n", "frame: end byte 15, expected 16\n"}},
        {"--check fails it", "--check " + faulty, 1, {"frame: checksum 79, computed 78\n"}},
        {"bytes after the end byte are a note",
         "--check " + kAnswer + " AA BB",
         0,
         {"frame: 2 bytes after the end byte\n"}},
        {"lengths that disagree (the decode reads the first)",
         "--check " + kAnswer.substr(0, 9) + "12" + kAnswer.substr(11),
         1,
         {"frame: length fields disagree: 0x0011 and 0x0012\n"}},
        {"length beyond the bytes",
         "68 20 00 20 00 68" + kAnswer.substr(17),
         1,
         {"frame: length field 0x0020 announces 32 bytes of user data, 19 present\n",
          "frame: the frame does not decode: length field 0x0020 announces 32 bytes of user data, 19 present\n"}},
        {"only the end byte missing (the last byte is the checksum)",
         "68 12 00 12 00 68" + kAnswer.substr(17),
         1,
         {"frame: length field 0x0012: the user data and checksum are whole; end byte missing\n",
          "frame: the frame does not decode: length field 0x0012: the user data and checksum are whole; end byte "
          "missing\n"}},
        {"checksum and end byte missing",
         kAnswer.substr(0, kAnswer.size() - 6),
         1,
         {"frame: length field 0x0011: the user data is whole; checksum and end byte missing\n"}},
        {"area code not BCD",
         kAnswer.substr(0, 24) + "AB" + kAnswer.substr(26),
         1,
         {"frame: the frame does not decode: area code bytes 00 AB 44 are not BCD\n"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row runs with --builtin, so catalogue gaps play no part in the statuses.
        const SRun run = RunCli(Home() + "--builtin " + row.args, "", m_err.string());
        EXPECT_EQ(run.status, row.status);
        const std::string err = ReadFile(m_err);
        for (const std::string& part : row.err)
            EXPECT_NE(err.find("vardeko-cli parse: " + part), std::string::npos) << err;
    }
}

TEST_F(ParseCommandTest, TrafficLogLinesAreReadAsTheyStand) {
    // These are two log lines in serve's form: a time, then a 12-digit terminal address or an
    // IP:port, then an optional type and [收] or [发], a tab and the frame's hex.
    const std::string stream = "2026-03-05 10:07:12 440100000300 写参数[收]\t" + kAnswer;
    const std::string raw = "2026-03-05 10:07:13 10.0.0.5:4001[发]\t" + kAnswer;
    // The input opens with blank CRLF lines and the 117-dash separator that starts serve's stream
    // log; these lines must produce no output and no error.
    const std::string input = "\r\n\r\n" + std::string(117, '-') + "\r\n\r\n" + stream + "\r\n" + raw + "\r\n";
    const SRun html = RunCli(Home() + "--builtin", input, m_err.string());
    EXPECT_EQ(html.status, 0) << ReadFile(m_err);
    // Each description is preceded by its line's text up to and including the tab, which ties it
    // to the log line.
    EXPECT_EQ(html.out,
              stream.substr(0, stream.find('\t') + 1) + kAnswerHtml + raw.substr(0, raw.find('\t') + 1) + kAnswerHtml);
    const SRun text = RunCli(Home() + "--builtin --text", input);
    // In text mode the prefix loses its tab and is followed by a newline before the heading.
    EXPECT_EQ(text.out.rfind(stream.substr(0, stream.find('\t')) + "\n报文解析详情\n", 0), 0u) << text.out;

    const SRun json = RunCli(Home() + "--builtin --json", input);
    ASSERT_EQ(json.status, 0);
    std::vector<nlohmann::json> objects;
    // --json writes one object per line; splitting on newlines must give exactly one object per
    // frame line.
    for (std::size_t start = 0, end; (end = json.out.find('\n', start)) != std::string::npos; start = end + 1)
        objects.push_back(nlohmann::json::parse(json.out.substr(start, end - start)));
    ASSERT_EQ(objects.size(), 2u);
    // The log's local time, in UTC.
    std::tm local{};
    // The log time has no zone, so it is read as local time; tm_isdst = -1 lets mktime decide
    // whether summer time applies, and gmtime_r then gives the UTC form, ending in Z, that the
    // JSON carries.
    strptime("2026-03-05 10:07:12", "%Y-%m-%d %H:%M:%S", &local);
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    std::tm utc{};
    gmtime_r(&when, &utc);
    char iso[32];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &utc);
    EXPECT_EQ(objects[0]["time"], iso);
    // terminal, direction and type come from the prefix: [收] is in, [发] is out, and the word
    // before the bracket is the type.
    EXPECT_EQ(objects[0]["terminal"], "440100000300");
    EXPECT_EQ(objects[0]["direction"], "in");
    EXPECT_EQ(objects[1]["terminal"], "10.0.0.5:4001");
    EXPECT_EQ(objects[1]["direction"], "out");
    EXPECT_EQ(objects[0]["type"], "写参数");
}

TEST_F(ParseCommandTest, JsonTreeOfAHistoryAnswerMatchesItsHtml) {
    // The catalogue entry for E0100001 holds a 2-byte BCD voltage with one decimal in V and a
    // 1-byte BCD current with no unit.
    std::ofstream(m_home / "dataset.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dataset><group>"
                                             "<data id=\"E0100001\" name=\"电压曲线\"><item name=\"电压\" type=\"BCD\" "
                                             "len=\"2\" decimal=\"1\" dim=\"V\"/>"
                                             "<item name=\"电流\" type=\"BCD\" len=\"1\"/></data></group></dataset>\n";
    // Two points of E0100001, each a voltage, a current and its time.
    const std::string frame =
        "68 22 00 22 00 68 88 00 01 44 2C 01 00 05 0D 60 00 00 01 00 10 E0 20 02 35 45 30 12 06 05 13 21 02 36 45 30 "
        "13 "
        "06 05 13 58 16";
    // The HTML run with --check must exit 0; its output is kept so the JSON items can be found in
    // it below.
    const SRun html = RunCli(Home() + "--check " + frame, "", m_err.string());
    ASSERT_EQ(html.status, 0) << ReadFile(m_err);
    const SRun run = RunCli(Home() + "--json " + frame);
    ASSERT_EQ(run.status, 0);
    const auto object = nlohmann::json::parse(run.out);
    EXPECT_EQ(object["hex"], frame);
    EXPECT_TRUE(object["check"]["valid"].get<bool>());
    EXPECT_TRUE(object["check"]["decoded"].get<bool>());
    EXPECT_EQ(object["type"], "读历史数据");

    // The link fields come first, the point's unit holds the data of the identifier.
    const auto& fields = object["fields"];
    ASSERT_TRUE(fields.is_array());
    EXPECT_EQ(fields[0]["name"], "数据长度");
    // 34 = 0x22: the ten bytes before the unit, the unit's 00 00, the four identifier bytes and
    // the 18 data bytes of the two points.
    EXPECT_EQ(fields[0]["value"], "34");
    const auto unit = std::find_if(fields.begin(), fields.end(), [](const auto& f) { return f["kind"] == "unit"; });
    ASSERT_NE(unit, fields.end());
    // The unit's raw text is its two bytes, and its first child is the identifier's data.
    EXPECT_EQ((*unit)["raw"], "00 00");
    const auto& data = (*unit)["children"][0];
    EXPECT_EQ(data["kind"], "data");
    EXPECT_EQ(data["di"], "E0100001");
    EXPECT_EQ(data["name"], "电压曲线");
    const auto& points = data["children"];
    // There is one record per point, indexed from 0, and each holds its items and then a time.
    ASSERT_EQ(points.size(), 2u);
    std::size_t items = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i]["kind"], "record");
        EXPECT_EQ(points[i]["index"], i);
        for (const auto& child : points[i]["children"]) {
            // Only items are compared, since the time child has no HTML line of this form.
            if (child["kind"] != "item") continue;
            // Each field stands in the HTML as the line shows it.
            const std::string name = child["name"];
            const std::string unitText = child.value("unit", "");
            // The HTML label puts the unit in parentheses after the name, as in 电压(V); an item
            // without a unit, like 电流, shows the bare name.
            const std::string label = unitText.empty() ? name : name + "(" + unitText + ")";
            const std::string line = label + ":<font color=blue>【" + child["raw"].get<std::string>() + "(" +
                                     child["value"].get<std::string>() + ")】";
            EXPECT_NE(html.out.find(line), std::string::npos) << line;
            ++items;
        }
    }
    // Two points times two items; times are not counted.
    EXPECT_EQ(items, 4u);
    // The voltage bytes 20 02, read low byte first as 0220 with one decimal, give 22.0.
    EXPECT_EQ(points[0]["children"][0]["value"], "22.0");
    EXPECT_EQ(points[0]["children"][0]["unit"], "V");
    EXPECT_EQ(points[1]["children"][2]["kind"], "time");
}

TEST_F(ParseCommandTest, WritesNoFilesAndTheVersion) {
    // A home folder that does not exist is not made; a catalogue file that loads nothing is named
    // on standard error, and no trace log is written.
    const std::filesystem::path missing = m_home / "no-such-home";
    // --home= is the one-word form; the folder is missing, yet the frame is still described and
    // the folder is not created.
    EXPECT_EQ(RunCli("parse --home=" + missing.string() + " " + kAnswer).status, 0);
    EXPECT_FALSE(std::filesystem::exists(missing));
    std::ofstream(m_home / "dataset.xml") << "<dataset><group>";
    const SRun run = RunCli(Home() + kAnswer, "", m_err.string());
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(ReadFile(m_err).find("vardeko-cli parse: catalogue file"), std::string::npos) << ReadFile(m_err);
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(m_home))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    // After a run with a broken dataset, the folder holds only the two files the test itself
    // wrote.
    EXPECT_EQ(entries, (std::vector<std::string>{"dataset.xml", "stderr.txt"}));

    const SRun version = RunCli("--version");
    EXPECT_EQ(version.status, 0);
    // Only the prefix is fixed; the version after it is not checked.
    EXPECT_EQ(version.out.rfind("vardeko-cli ", 0), 0u) << version.out;
}

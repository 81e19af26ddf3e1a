#pragma once
// The command line of vardeko-sim: where the terminals go (connect out, listen, serial), who they
// are, how often they speak, and how badly they behave when asked to.

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/Bytes.h"
#include "sim/CSimTask.h"
#include "sim/CSimWirePlan.h"

class CSimOptions {
public:
    enum class Mode { Connect, Listen, Serial };
    enum ParseResult : int { Run = 0, Help = 1, Invalid = -1 };

    /// Adds every option to the program's command line, each read into this object.
    void Define(CLI::App& app);
    /// What the options given say together, once the command line was read: empty when sound,
    /// else the usage error.
    std::string Check() const;
    /// Reads the arguments (argv[0] is the program) with Define and Check. Invalid leaves the
    /// reason in `error`.
    ParseResult Parse(const std::vector<std::string>& args, std::string& error);
    /// The text of --help.
    static std::string HelpText();

    /// The source address of terminal `index` (0-based) in host order: --source-base plus the index,
    /// stepping over addresses that end in .0 or .255; 0 without --source-base.
    std::uint32_t SourceAddress(int index) const;

    Mode mode = Mode::Connect;
    std::string host;  // --connect HOST, or the listen address ("" = every interface)
    int port = 0;      // --connect or --listen port
    bool udp = false;
    std::string device;  // --serial
    int baud = 9600;
    int count = 1;
    std::uint32_t areaCode = 440100;
    std::uint32_t firstAddress = 1;
    int heartbeatSeconds = 60;
    std::uint32_t sourceBase = 0;  // host order; 0: the system picks
    double durationSeconds = 0;    // 0: until SIGINT or SIGTERM
    int threads = 2;
    int answerTimeoutSeconds = 10;
    int retrySeconds = 10;
    double reconnectSeconds = 1.0;
    int alarmSeconds = 0;
    int taskSeconds = 0;
    std::uint32_t alarmDi = 0xE2000001u;
    std::uint32_t taskDi = 0xE0000301u;
    std::string catalogFolder;
    std::size_t maxFrameBytes = 8192;  // --max-frame
    bstring password;                  // --password: 16 bytes; empty: writes are not checked
    std::vector<SSimTask> tasks = SSimTask::Defaults();
    std::vector<int> namedTasks;  // numbers given with --task, checked against the catalogue
    std::string fileDir;          // --file-dir
    std::uint32_t seed = 1;
    bool verbose = false;
    bool closedLoop = false;  // --closed-loop
    bool latency = false;     // --latency
    // Misbehaviour.
    SSimWireFaults faults;
    bool reconnectAtOnce = false;
    int lateAnswerMs = 0;
    double noAnswerRate = 0.0;
    bool chatty = false;
    double lostSectionRate = 0.0;

private:
    // The options whose presence Check looks at.
    CLI::Option* m_pModes[3] = {};
    CLI::Option* m_pCount = nullptr;
    CLI::Option* m_pSourceBase = nullptr;
    CLI::Option* m_pUdp = nullptr;
};

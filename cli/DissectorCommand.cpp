// vardeko-cli dissector: writes the Wireshark dissector for the catalogue of the home folder.

#include <cstdio>
#include <memory>
#include <string>

#include "catalog/CDataSetManager.h"
#include "cli/Commands.h"
#include "cli/LuaDissector.h"
#include "platform/CommandLine.h"
#include "platform/Home.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"

namespace {

// Printed by CLI11 below the subcommand's option list in its help; it describes the generated
// script's fields and the catalogue it is built from.
constexpr const char* kFooter =
    "Writes a Wireshark dissector in Lua on standard output (vardeko-cli dissector --lua > zel.lua).\n"
    "It names every field of a frame as the master station's parser does: the header (length,\n"
    "control field with its function and flags, area code, terminal address, master station\n"
    "address, AFN, SEQ with its bits), each data unit's DA (measuring points) and DI with its\n"
    "catalogue name, and the values of the catalogue's items (BCD, binary, bit fields, times,\n"
    "addresses, texts; raw hex where a value does not read), with the checksum checked. Filter\n"
    "fields are named zel.* (zel.afn, zel.di, zel.terminal, zel.item.value, ...). It takes the\n"
    "capture files Vardeko writes (exported PDUs for \"zel\") and, as a heuristic dissector, TCP and\n"
    "UDP traffic from the field.\n"
    "\n"
    "Catalogue: by default dataset.xml and datalist.xml of the home folder, on top of the built-in\n"
    "protocol part; --builtin uses the whole built-in catalogue. Write the dissector again after the\n"
    "catalogue changes.\n"
    "\n"
    "Exit status: 0 written; 2 usage error.\n";

// Filled in by CLI11 while the command line is parsed and read only afterwards by RunDissector; it
// is held through a shared_ptr so the run closure can keep it after AddDissectorCommand returns.
struct SDissectorOptions {
    std::string strHome;
    bool bBuiltin = false;
    bool bLua = false;
};

int RunDissector(const SDissectorOptions& options) {
    // Trace output goes to standard error so that standard output carries nothing but the script
    // and can be redirected straight into a .lua file.
    SetTraceTargets(TraceTarget::kStandardError, "vardeko-cli dissector");
    SetHomeReadOnly(true);
    if (!options.strHome.empty()) SetHomeFolder(FromUtf8(options.strHome));
    CDataSetManager manager;
    // --builtin passes 0 and otherwise 1; the footer describes the two cases as the whole built-in
    // catalogue, or the home folder's dataset.xml and datalist.xml on top of the built-in protocol
    // part.
    manager.LoadDataListSet(options.bBuiltin ? 0 : 1);
    const std::string origin =
        options.bBuiltin ? std::string("the whole built-in catalogue") : "the catalogue of " + ToUtf8(GetHomeFolder());
    const std::string script = LuaDissector(manager, VARDEKO_VERSION, origin);
    std::fwrite(script.data(), 1, script.size(), stdout);
    // The script is written in one call and flushed here, so an output error shows up as exit
    // status 1 rather than going unnoticed.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

CLI::App* AddDissectorCommand(CLI::App& app, CommandRun& run) {
    auto options = std::make_shared<SDissectorOptions>();
    CLI::App* command = app.add_subcommand("dissector", "write a Wireshark dissector for the catalogue");
    command->footer(kFooter);
    CommandLine::AddHomeOption(*command, options->strHome);
    command->add_flag("--builtin", options->bBuiltin, "use the whole built-in catalogue, read no catalogue file");
    // Marking --lua required makes CLI11 reject a dissector command without it, which becomes the
    // usage-error status 2.
    command->add_flag("--lua", options->bLua, "a Lua dissector (the one form so far)")->required();
    run = [options] { return RunDissector(*options); };
    return command;
}

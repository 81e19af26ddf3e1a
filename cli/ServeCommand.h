#pragma once
// `vardeko-cli serve`: the master station without a window. It starts like the desktop program
// (folders, settings, catalogue, task file, soft clock, listeners or an outgoing or serial link),
// stands in for the terminal list, output window and report views, writes the traffic logs, and
// prints each interpreted-frame and trace record as it writes it.

/// 0 after an orderly stop (SIGINT or SIGTERM); 1 when the start failed; 2 usage error.
int RunServeCommand(int argc, char** argv);

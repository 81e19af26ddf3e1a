#pragma once
// The subcommands of vardeko-cli. Each takes the arguments after its own name and answers the
// process exit status.

/// `vardeko-cli parse`: frame descriptions. 0 all frames decoded, 1 a frame did not, 2 usage error.
int RunParseCommand(int argc, char** argv);

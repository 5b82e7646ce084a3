// The subcommands; each is one file cmd_NAME.cc with its help text.
#pragma once

namespace zolt::tool {

extern const char kListHelp[], kRunHelp[], kRandomHelp[], kProbeHelp[], kSm4CtrHelp[], kRcHelp[], kTraceHelp[],
    kBenchHelp[];

int run_list(int argc, char** argv);
int run_run(int argc, char** argv);
int run_random(int argc, char** argv);
int run_probe(int argc, char** argv);
int run_sm4_ctr(int argc, char** argv);
int run_rc(int argc, char** argv);
int run_trace(int argc, char** argv);
int run_bench(int argc, char** argv);

}  // namespace zolt::tool

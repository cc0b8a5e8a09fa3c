#pragma once
// The clipboard agent role ("--clipboard-agent"): started by the host in
// the user's session with its standard input and output on two pipes, it
// owns the clipboard for the host's virtual file lists until the host
// closes the pipe or ends it.

namespace marlune {

inline constexpr int kAgentExitOk = 0;
// No display, no stream apartment, or the host could not be told Hello.
inline constexpr int kAgentExitStartFailed = 1;
// Standard input or output is not a pipe.
inline constexpr int kAgentExitNotPipes = 2;

int RunClipboardAgent();

}  // namespace marlune

#pragma once

// The refusal for a program started under a launcher's name: this build has
// no launcher. Ends the process with a fatal log line.
[[noreturn]] void Launcher();

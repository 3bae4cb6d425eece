// The one entry of the mail backend, shared by the standalone executable and the JNI host of
// backend.jar. `args` are the command-line arguments (the JVM options the shell passes are
// ignored except -Dapp.port.dir=<folder>). Returns once parcelo_backend_stop() is called, or at
// once with a non-zero status when start-up fails (the reason goes to standard error).
#pragma once

#include <string>
#include <vector>

int parcelo_backend_main(std::vector<std::string> args);
// Safe to call from any thread, also before the server runs.
void parcelo_backend_stop();

// The two managed state cells of the shell. Exactly one of each exists per process; `run` creates
// both empty and registers them, and the framework hands them to commands as `state` and
// `tempState`. Where both are held at once, BackendState is locked first and released last.
#pragma once

#include <filesystem>
#include <memory>

#include "framework/platform.hpp"
#include "framework/state.hpp"

// The running mail backend: empty until the setup hook starts it, emptied by the first stop path.
using BackendState = fw::State<fw::platform::Child>;
// The per-run temporary folder: set once by the setup hook, never emptied.
using TempDirState = fw::State<std::filesystem::path>;

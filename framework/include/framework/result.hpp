#pragma once

#include <common/result.hpp>

namespace fw {
using common::Error;
using common::make_error;
using common::Result;
}  // namespace fw

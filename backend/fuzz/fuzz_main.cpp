// The libFuzzer entry of one target, chosen when it is built (-DPARCELO_FUZZ_TARGET=name).
#include "targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return parcelo::fuzz::PARCELO_FUZZ_TARGET(data, size);
}

// The spools a backup fills from the server and hands back once a message is written. A
// handed-back spool keeps its buffer for the next body while the free ones together hold less
// than a budget: how many spools a backup has had in flight and which sizes went through them
// do not decide what the free ones keep. Not thread-safe: the pipeline guards it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "mime/spool.hpp"

namespace parcelo::backup {

class SpoolPool {
public:
    // New spools spill into `dir`; the free ones hold at most `max_held` bytes of buffers.
    SpoolPool(std::filesystem::path dir, std::size_t max_held);

    // A free spool (the one handed back last), or a new one.
    std::unique_ptr<mime::Spool> take();
    // Empties `spool` and keeps it; its buffer goes when keeping it would pass the budget.
    void put(std::unique_ptr<mime::Spool> spool);

    std::size_t free_spools() const { return m_free.size(); }
    std::size_t held_bytes() const { return m_held; }

private:
    std::filesystem::path m_dir;
    std::size_t m_max_held;
    std::vector<std::unique_ptr<mime::Spool>> m_free;
    std::size_t m_held = 0;
};

}  // namespace parcelo::backup

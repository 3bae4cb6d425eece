/*
 * Keeps free spools as a stack and counts the buffer bytes they hold.
 */
#include "backup/spool_pool.hpp"

namespace parcelo::backup {

SpoolPool::SpoolPool(std::filesystem::path dir, std::size_t max_held)
    : m_dir(std::move(dir)), m_max_held(max_held) {}

std::unique_ptr<mime::Spool> SpoolPool::take() {
    if (m_free.empty()) return std::make_unique<mime::Spool>(m_dir);
    std::unique_ptr<mime::Spool> s = std::move(m_free.back());
    m_free.pop_back();
    // The count covers free spools only, so a spool's bytes leave with it and are measured anew in
    // put().
    m_held -= s->held_bytes();
    return s;
}

void SpoolPool::put(std::unique_ptr<mime::Spool> spool) {
    spool->clear();
    if (m_held + spool->held_bytes() > m_max_held) spool->clear_all();
    m_held += spool->held_bytes();
    m_free.push_back(std::move(spool));
}

}  // namespace parcelo::backup

// Helpers for the office-format tests: scratch folders, running the readers that judge our
// files (olefile, msgconvert, antiword, LibreOffice...), and real mail from Debian packages.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace office_test {

struct Run {
    int rc = -1;
    std::string out;  // stdout and stderr together
};

inline Run run(const std::string& cmd) {
    Run r;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = ::pclose(p);
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline bool have(const std::string& program) {
    return run("command -v " + program + " >/dev/null").rc == 0;
}

inline bool have_python_module(const std::string& module) {
    return run("/usr/bin/python3 -c 'import " + module + "'").rc == 0;
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "office-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) m_path = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Real messages nobody here wrote (libpython3.11-testsuite, golang-github-jhillyerd-enmime-dev).
inline std::filesystem::path python_mail(const std::string& name) {
    return std::filesystem::path("/usr/lib/python3.11/test/test_email/data") / name;
}
inline std::filesystem::path enmime_mail(const std::string& rel) {
    return std::filesystem::path("/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata") /
           rel;
}

// Files in `dir` with extension `ext` (final names only, not temporary ones).
inline std::vector<std::filesystem::path> files_with(const std::filesystem::path& dir,
                                                     const std::string& ext) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
        if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
    }
    return out;
}

inline bool have_libreoffice() { return have("libreoffice") || have("soffice"); }

// Converts `files` with LibreOffice to plain text (UTF-8) in one run; the text of each file
// by position, empty when it did not convert. A private profile under `scratch` keeps runs
// apart.
inline std::vector<std::string> libreoffice_text(const std::vector<std::filesystem::path>& files,
                                                 const std::filesystem::path& scratch) {
    std::filesystem::path outdir = scratch / "lo-out";
    std::filesystem::create_directories(outdir);
    std::string cmd = "HOME=" + quote(scratch.string()) + " " +
                      (have("libreoffice") ? "libreoffice" : "soffice") +
                      " -env:UserInstallation=file://" + (scratch / "lo-profile").string() +
                      " --headless --convert-to txt:Text --outdir " + quote(outdir.string());
    for (const auto& f : files) cmd += " " + quote(f.string());
    run(cmd + " </dev/null");
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(slurp(outdir / (f.stem().string() + ".txt")));
    return out;
}

}  // namespace office_test

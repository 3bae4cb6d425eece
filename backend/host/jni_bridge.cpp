// The native side of com.parcelo.backend.Main: turns Java strings into UTF-8 and calls the
// backend's entry. Strings are read as UTF-16 and converted here, not with GetStringUTFChars,
// whose "modified UTF-8" differs from UTF-8 for characters outside the BMP.
#include <jni.h>

#include <string>
#include <vector>

#include "app/backend_main.hpp"

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string to_utf8(JNIEnv* env, jstring text) {
    std::string out;
    if (!text) return out;
    jsize n = env->GetStringLength(text);
    const jchar* units = env->GetStringChars(text, nullptr);
    if (!units) return out;
    for (jsize i = 0; i < n; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate
        }
        append_utf8(out, c);
    }
    env->ReleaseStringChars(text, units);
    return out;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Java_com_parcelo_backend_Main_run(JNIEnv* env, jclass,
                                                                    jstring port_dir,
                                                                    jobjectArray args) {
    std::vector<std::string> argv;
    jsize n = args ? env->GetArrayLength(args) : 0;
    for (jsize i = 0; i < n; ++i) {
        auto arg = static_cast<jstring>(env->GetObjectArrayElement(args, i));
        argv.push_back(to_utf8(env, arg));
        env->DeleteLocalRef(arg);
    }
    // The system property comes last so that it wins over any stray argument of that form.
    if (port_dir) argv.push_back("-Dapp.port.dir=" + to_utf8(env, port_dir));
    return parcelo_backend_main(std::move(argv));
}

extern "C" JNIEXPORT void JNICALL Java_com_parcelo_backend_Main_stop(JNIEnv*, jclass) {
    parcelo_backend_stop();
}

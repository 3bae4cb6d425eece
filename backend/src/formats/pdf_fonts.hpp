// The Pango state that PDF layouts share on one thread: a font map (its fonts, fontsets and
// HarfBuzz shaping plans stay loaded from one message to the next) and a context on it. Pango's
// font maps are not safe to use from two threads at once, so each thread that writes PDFs gets
// its own pair, made on first use and freed when the thread ends.
#pragma once

#include <pango/pango.h>

namespace parcelo::formats::pdf {

// The calling thread's context, set to one Pango point per PDF point and to the font options
// of cairo's PDF surface; it stays the thread's (the caller neither frees it nor keeps it past
// the thread).
PangoContext* thread_context();

}  // namespace parcelo::formats::pdf

// Runs a function on a thread of its own with a small stack, as hosts make
// them (a pthread attribute natively, CreateThread with a stack reservation
// on Windows), and measures how deep into that stack the function went.
#pragma once
#include <cstddef>
#include <functional>

namespace zt {

// Runs `fn` on a new thread whose whole stack is `stack_bytes`, after
// painting `paint_bytes` below the thread's first frame. Returns the
// deepest stack use of `fn` in bytes, measured from that frame (with the
// frames of the call itself), or 0 when the thread could not be started. A
// result of `paint_bytes` or more means the use went past the painted area.
size_t DeepestStackUse(size_t stack_bytes, size_t paint_bytes, const std::function<void()>& fn);

}  // namespace zt

#pragma once
// Calls a service hook when one is installed: a hook left empty does nothing.
// The areas that keep their collaborators as std::function hooks (the
// lifecycle controller, the sign-in) call them through this, never directly.
#include <utility>

template <class F, class... A>
void callIfSet(const F& f, A&&... args) {
    if (f)
        f(std::forward<A>(args)...);
}

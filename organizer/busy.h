// The busy cursor is a window's business; the core only says when work
// starts and ends, through an optional pair of hooks.
#pragma once

#include <functional>

namespace lumbrel {

struct TBusyHooks {
    std::function<void()> BeginBusy;
    std::function<void()> EndBusy;
};

// BeginBusy now, EndBusy on every way out of the scope.
class TBusyScope {
public:
    explicit TBusyScope(const TBusyHooks& hooks) : hooks_(hooks) {
        if (hooks_.BeginBusy) hooks_.BeginBusy();
    }
    ~TBusyScope() {
        if (hooks_.EndBusy) hooks_.EndBusy();
    }
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    const TBusyHooks& hooks_;
};

} // namespace lumbrel

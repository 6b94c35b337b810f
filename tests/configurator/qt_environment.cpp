/*
 * Registers the Qt test environment during static initialization, before main runs, and opens the
 * configurator window over a folder's settings or a given path.
 */
#include "qt_environment.h"

namespace lumbrel::test {

namespace {
[[maybe_unused]] const bool registered =
    RegisterQtEnvironment("configurator_tests", SetUpConfiguratorApplication);
} // namespace

std::unique_ptr<TfNomArxiu> TConfiguratorFolder::OpenWindow(const std::string& iniPath) const {
    auto window = std::make_unique<TfNomArxiu>(iniPath.empty() ? Ini() : iniPath);
    ShowActive(window.get());
    return window;
}

} // namespace lumbrel::test

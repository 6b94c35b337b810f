// The configurator window opened over a temp folder, on the shared Qt test
// environment.
#pragma once

#include "configurator/nomarxiu.h"
#include "support/qt_test_environment.h"

#include <memory>
#include <string>

namespace lumbrel::test {

class TConfiguratorFolder : public TWindowTestFolder {
public:
    // The window over this folder's settings, shown and active.
    std::unique_ptr<TfNomArxiu> OpenWindow(const std::string& iniPath = {}) const;
};

} // namespace lumbrel::test

// Lumbrelset: the configurator of the mask, the name template and the
// camera-author table.
#include "configurator/nomarxiu.h"
#include "uicommon/application.h"

int main(int argc, char** argv) {
    lumbrel::TLumbrelApplication app(argc, argv);
    lumbrel::SetUpConfiguratorApplication();
    lumbrel::TfNomArxiu window;
    window.show();
    return app.exec();
}

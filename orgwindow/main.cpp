// Lumbrel: the photo organizer.
#include "orgwindow/orgphoto.h"
#include "uicommon/application.h"

#include "platform/datetime.h"

int main(int argc, char** argv) {
    lumbrel::PinLocalTimeZone();
    lumbrel::TLumbrelApplication app(argc, argv);
    // The window's constructor takes its title from the display name set here, so this comes
    // before it.
    lumbrel::SetUpOrganizerApplication();
    lumbrel::TfOrgPhoto window;
    window.show();
    return app.exec();
}

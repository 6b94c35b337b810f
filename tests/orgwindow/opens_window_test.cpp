// How often the window opens a picture: once per click, and once per picture
// of a batch (the batch's own read), whatever the preview and the copy's
// name need of it. Counted by the kernel (inotify), every opener included.
#include "qt_environment.h"

#include "orgwindow/previewimage.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

using namespace lumbrel;

namespace {

// The opens of each file of a folder since the last Take. Closes and reads are
// watched too: the kernel folds identical events in a row into one, and
// between two opens of a file there is always one of those.
class TOpenCounter {
public:
    explicit TOpenCounter(const std::string& folder)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE);
    }
    ~TOpenCounter() {
        if (fd_ >= 0) close(fd_);
    }
    TOpenCounter(const TOpenCounter&) = delete;
    TOpenCounter& operator=(const TOpenCounter&) = delete;
    bool Ready() const { return fd_ >= 0; }

    std::map<std::string, int> Take() {
        std::map<std::string, int> opens;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) && !(event->mask & IN_ISDIR) && event->len > 0)
                    ++opens[event->name];
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int fd_;
};

void ClickItem(QListWidget* list, int row) {
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

TEST(WindowOpens, AClickReadsThePictureOnce) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    auto w = folder.OpenWindow();
    TOpenCounter counter(folder.Origen());
    ASSERT_TRUE(counter.Ready());

    ClickItem(w->Origenes, 1);
    // Shown, and the copy's name told: all from the one read.
    EXPECT_EQ(w->Camara->text(), "NIKON D70");
    EXPECT_FALSE(w->Image1->Picture().isNull());
    EXPECT_TRUE(w->NombreDestino->text().startsWith(QString::fromUtf8("Se copiará como: ")));
    EXPECT_EQ(counter.Take()["Nikon_D70.jpg"], 1);

    // What the copy gets changes, not the picture: its name is told again unread.
    w->NuevoAutor->setText(QStringLiteral("Anna"));
    EXPECT_TRUE(w->NombreDestino->text().startsWith(QString::fromUtf8("Se copiará como: ")));
    EXPECT_EQ(counter.Take()["Nikon_D70.jpg"], 0);

    // Clicked again, it is read again: it may have changed meanwhile.
    ClickItem(w->Origenes, 0);
    ClickItem(w->Origenes, 1);
    const std::map<std::string, int> opens = counter.Take();
    EXPECT_EQ(opens.at("Canon_40D.jpg"), 1);
    EXPECT_EQ(opens.at("Nikon_D70.jpg"), 1);
    w->close();
}

TEST(WindowOpens, ABatchReadsEachPictureOnce) {
    test::TOrganizerFolder folder;
    folder.WriteSettings();
    folder.CopySamples(folder.Origen(), {"Canon_40D.jpg", "Nikon_D70.jpg"});
    auto w = folder.OpenWindow();
    TOpenCounter counter(folder.Origen());
    ASSERT_TRUE(counter.Ready());
    test::RunBatch(*w);
    const std::map<std::string, int> opens = counter.Take();
    // After the batch the first picture is selected and previewed again (a
    // click's read); the second is read by the batch alone.
    EXPECT_EQ(opens.at("Nikon_D70.jpg"), 1);
    EXPECT_EQ(opens.at("Canon_40D.jpg"), 2);
    EXPECT_EQ(test::Presenter().Messages,
              QStringList{QString::fromUtf8(
                  "Proceso terminado.\n2 copiadas (0 con número añadido), 0 omitidas.")});
    EXPECT_TRUE(test::Presenter().Errors.isEmpty());
    w->close();
}

} // namespace

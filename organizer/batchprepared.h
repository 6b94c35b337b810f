// What the batch reads ahead of a picture's copy (batchprepare.cpp) and what
// publishing it uses (batchpublish.cpp); inside the batch only.
#pragma once

#include "metadata/mediafile.h"
#include "organizer/batch.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace lumbrel {

// What a picture's copy needs from its source and the settings. Nothing
// here depends on earlier copies or touches the destination.
struct TBatch::TPrepared {
    std::string SourcePath;
    std::unique_ptr<TFileStream> Source; // null once nothing more is read from it
    struct stat SourceStat {};
    TMemoryStream Head;
    TMemoryStream Rest; // the image data of a small file, read with its head
    int64_t HeadEnd = 0;
    // Raised before the loader sees the picture: it could not be read.
    std::exception_ptr Unreadable;
    std::string Target;
    bool HasDate = false;
    timespec FileTime{}; // the copy's date: the capture's instant
    // The merged head of a real run, followed by Rest when there is one.
    TMemoryStream NewHead;
    // Raised after the loader: the name or the merge failed.
    std::exception_ptr Failure;
    // The image data does not reach an end-of-image marker: the file was cut.
    bool Incomplete = false;
    // A camera file copied as it is (HeadEnd 0, nothing merged), and what
    // was read of it.
    bool File = false;
    TMediaInfo Media;
    bool Unchecked = false;       // a picture the decoder cannot check, copied as it is
    bool DatedByFileTime = false; // it has no capture time of its own
    std::string Sidecar;          // the XMP sidecar's text; empty: none
    bool Geotagged = false;       // the copy gets the track's position
    bool NoTrackPoint = false;    // the track has none at its instant
    std::string CardSidecar;      // the card's own sidecar read for it; empty: none
    bool KeepCardSidecar = false; // it was not merged: copied as it is beside the copy

    size_t Weight() { return static_cast<size_t>(Head.Size() + Rest.Size() + NewHead.Size()); }
};

namespace batch {
// A read error on a source that shrank since it was opened says so.
void ExplainShortRead(Exception& e, int fd, off_t sizeAtOpen);
} // namespace batch

} // namespace lumbrel

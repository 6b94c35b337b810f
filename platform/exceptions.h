// The one error channel of the system: every failure is an exception below
// Exception, of a kind (TErrorKind) with the values it names, the file it
// concerns and its reason (an errno or a kind of its own). The engine's
// English words (what()) are for logs; the front ends word each kind for
// the user from the kind and its values, never from these words.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbrel {

enum class TErrorKind : uint16_t {
#define LUMBREL_ERROR(name, english) name,
#include "platform/errorkinds.inc"
#undef LUMBREL_ERROR
    Count
};

// The engine's words of a kind, placeholders included.
std::string_view EngineText(TErrorKind kind);
// The kind's name in the list ("FileOpen"), for tests and logs.
std::string_view ErrorKindName(TErrorKind kind);

// The placeholder rule of every text with values (the engine's and the
// user's): "%N" is args[N - first] for a digit N, "%%" a percent sign; a
// placeholder with no value stays as written, so a missing one shows.
std::string FillPlaceholders(std::string_view text, std::span<const std::string_view> args,
                             char first = '1');

// The system's English words for errno error (safe from any thread).
std::string SystemErrorText(int error);

class Exception : public std::exception {
public:
    using TArgs = std::vector<std::string>;
    // A failure of a kind, with the values its texts name (%1, %2, ...).
    explicit Exception(TErrorKind kind, TArgs args = {});
    // A failure told in the user's own words (kind Told).
    explicit Exception(std::string message) : Exception(TErrorKind::Told, {std::move(message)}) {}
    // The whole engine text: the file it concerns, the message, the reason.
    const char* what() const noexcept override { return full_.c_str(); }
    TErrorKind Kind() const noexcept { return kind_; }
    // The values the kind's texts name, in their order.
    const TArgs& Args() const noexcept { return args_; }
    // The engine's message alone (its reason too where its text holds it).
    const std::string& Message() const noexcept { return message_; }
    // The reason in the engine's words ("No space left on device"), or empty.
    const std::string& SystemReason() const noexcept { return reason_; }
    // The errno behind the reason, or 0 when it has none.
    int SystemError() const noexcept { return error_; }
    // The reason as a kind of this system's, when it has no errno.
    std::optional<TErrorKind> ReasonKind() const noexcept { return reasonKind_; }
    const TArgs& ReasonArgs() const noexcept { return reasonArgs_; }
    // The file named in front of the message, or empty.
    const std::string& FileName() const noexcept { return fileName_; }
    void SetSystemReason(int error);
    // A reason the system has no errno for, as a kind with its values.
    void SetReason(TErrorKind kind, TArgs args = {});
    // Names the file the failure concerns, in front of the message.
    void SetFileName(const std::string& name);

private:
    void Compose();
    TErrorKind kind_;
    TArgs args_;
    int error_ = 0;
    std::optional<TErrorKind> reasonKind_;
    TArgs reasonArgs_;
    std::string reason_;
    std::string fileName_;
    std::string message_;
    std::string full_;
};

// Generic platform errors.
class EStreamError : public Exception {
public:
    explicit EStreamError(TErrorKind kind, TArgs args = {}) : Exception(kind, std::move(args)) {}
};
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError(TErrorKind::StreamRead) {}
    // With errno's reason (0: none).
    explicit EReadError(int error) : EReadError() { SetSystemReason(error); }
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError(TErrorKind::StreamWrite) {}
    explicit EWriteError(int error) : EWriteError() { SetSystemReason(error); }
    using EStreamError::EStreamError;
};
// An open or create error: its path is its first value, its reason an errno,
// a kind of this system's or an outside library's words (SQLite's).
class EFileError : public EStreamError {
public:
    const std::string& Path() const noexcept { return Args().front(); }

protected:
    EFileError(TErrorKind kind, const std::string& path, int error) : EStreamError(kind, {path}) {
        SetSystemReason(error);
    }
    EFileError(TErrorKind kind, const std::string& path, TErrorKind reason, TArgs reasonArgs = {})
        : EStreamError(kind, {path}) {
        SetReason(reason, std::move(reasonArgs));
    }
    EFileError(TErrorKind kind, const std::string& path, const std::string& libraryReason)
        : EFileError(kind, path, TErrorKind::LibraryReason, {libraryReason}) {}
};
// "Cannot open file "%s". %s"
class EFOpenError : public EFileError {
public:
    template <class... R>
    EFOpenError(const std::string& path, R&&... reason)
        : EFileError(TErrorKind::FileOpen, path, std::forward<R>(reason)...) {}
};
// "Cannot create file "%s". %s"; Kind() tells a file, a folder, a file not
// named yet in a folder.
class EFCreateError : public EFileError {
public:
    template <class... R>
    EFCreateError(const std::string& path, R&&... reason)
        : EFileError(TErrorKind::FileCreate, path, std::forward<R>(reason)...) {}
    // "Cannot create folder "%s". %s"
    template <class... R> static EFCreateError Folder(const std::string& path, R&&... reason) {
        return EFCreateError(TErrorKind::FolderCreate, path, std::forward<R>(reason)...);
    }
    // "Cannot create a file in folder "%s". %s": a new file not named yet.
    template <class... R> static EFCreateError InFolder(const std::string& path, R&&... reason) {
        return EFCreateError(TErrorKind::FileCreateInFolder, path, std::forward<R>(reason)...);
    }

private:
    template <class... R>
    EFCreateError(TErrorKind kind, const std::string& path, R&&... reason)
        : EFileError(kind, path, std::forward<R>(reason)...) {}
};
// A GPS track that cannot be used (damaged, too large, no track points);
// raised in Spanish.
class EInvalidGpsTrack : public Exception {
    using Exception::Exception;
};
// Raised by kind, or in Spanish by the organizer.
class EInOutError : public Exception {
    using Exception::Exception;
};
// "Unable to write to %s"
class EIniFileException : public Exception {
public:
    explicit EIniFileException(TErrorKind kind, TArgs args = {})
        : Exception(kind, std::move(args)) {}
};
// Raised by kind, or in Spanish by the organizer.
class EConvertError : public Exception {
    using Exception::Exception;
};
class ERangeError : public Exception {
public:
    ERangeError() : Exception(TErrorKind::RangeCheck) {}
    explicit ERangeError(TErrorKind kind, TArgs args = {}) : Exception(kind, std::move(args)) {}
};
class EInvalidOperation : public Exception {
    using Exception::Exception;
};
class EInvalidGraphic : public Exception {
public:
    explicit EInvalidGraphic(TErrorKind kind, TArgs args = {}) : Exception(kind, std::move(args)) {}
};
class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(TErrorKind kind) : Exception(kind) {}
    // A failure in SQLite's own words.
    explicit EDatabaseError(std::string sqliteWords)
        : Exception(TErrorKind::DatabaseFault, {std::move(sqliteWords)}) {}
};
// A violated precondition of a caller (an assertion that stays on in
// release builds), in the developer's words.
class EAssertionFailed : public Exception {
public:
    explicit EAssertionFailed(std::string what)
        : Exception(TErrorKind::AssertionFailed, {std::move(what)}) {}
};

// The metadata engine's errors.
class EExifException : public Exception {
public:
    explicit EExifException(TErrorKind kind, TArgs args = {}) : Exception(kind, std::move(args)) {}
};
class EInvalidTiffData : public EExifException {
public:
    EInvalidTiffData() : EExifException(TErrorKind::TiffMalformed) {}
    using EExifException::EExifException;
};
class ETagAlreadyExists : public EInvalidTiffData {
public:
    explicit ETagAlreadyExists(int id)
        : EInvalidTiffData(TErrorKind::TagAlreadyExists, {std::to_string(id)}) {}
};
class ENotOnlyASCIIError : public EInvalidTiffData {
public:
    ENotOnlyASCIIError() : EInvalidTiffData(TErrorKind::NotOnlyAscii) {}
};
class EInvalidMakerNoteFormat : public EInvalidTiffData {
public:
    EInvalidMakerNoteFormat() : EInvalidTiffData(TErrorKind::MakerNoteInvalid) {}
};
class EInvalidExifData : public EExifException {
public:
    EInvalidExifData() : EExifException(TErrorKind::NoExifHeader) {}
};
// A media file (ISO base media, RAF) whose structure cannot be read; the
// engine's words say where it breaks.
class EInvalidMediaData : public EExifException {
public:
    explicit EInvalidMediaData(std::string where = "Malformed media file")
        : EExifException(TErrorKind::MediaMalformed, {std::move(where)}) {}
};
class EExifDataPatcherError : public EExifException {
    using EExifException::EExifException;
};
class EIllegalEditOfExifData : public EExifDataPatcherError {
public:
    EIllegalEditOfExifData() : EExifDataPatcherError(TErrorKind::IllegalExifEdit) {}
};

class EInvalidJPEGHeader : public EInvalidGraphic {
public:
    EInvalidJPEGHeader() : EInvalidGraphic(TErrorKind::JpegHeaderInvalid) {}
};
class EInvalidXMPPacket : public Exception {
public:
    EInvalidXMPPacket() : Exception(TErrorKind::XmpPacketInvalid) {}
};
class EInvalidXMPOperation : public EInvalidOperation {
public:
    explicit EInvalidXMPOperation(TErrorKind kind) : EInvalidOperation(kind) {}
};

} // namespace lumbrel

// The one error channel of the system: every failure is an exception below
// Exception, carrying the message the user sees.
#pragma once

#include <exception>
#include <string>

namespace lumbrel {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)), full_(message_) {}
    // The whole text: the file it concerns, the message, the system's reason.
    const char* what() const noexcept override { return full_.c_str(); }
    // The message alone, as raised.
    const std::string& Message() const noexcept { return message_; }
    // The operating system's reason ("No space left on device"), or empty.
    const std::string& SystemReason() const noexcept { return reason_; }
    // The errno behind SystemReason, or 0 when it has none.
    int SystemError() const noexcept { return error_; }
    // The file named in front of the message, or empty.
    const std::string& FileName() const noexcept { return fileName_; }
    void SetSystemReason(int error);
    // A reason the system has no number for, in its style ("File is ...").
    void SetSystemReasonText(std::string reason);
    // Names the file the failure concerns, in front of the message.
    void SetFileName(const std::string& name);

private:
    void Compose();
    std::string message_;
    std::string reason_;
    int error_ = 0;
    std::string fileName_;
    std::string full_;
};

// Generic platform errors.
class EStreamError : public Exception {
    using Exception::Exception;
};
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
    // With errno's reason (0: none).
    explicit EReadError(int error) : EReadError() { SetSystemReason(error); }
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream write error") {}
    explicit EWriteError(int error) : EWriteError() { SetSystemReason(error); }
    using EStreamError::EStreamError;
};
// An open or create error keeps its path and reason apart too, for texts
// that word them otherwise; with an errno, SystemError() gives it.
class EFileError : public EStreamError {
public:
    const std::string& Path() const noexcept { return path_; }
    // The reason as given: the system's text or the caller's own.
    const std::string& Reason() const noexcept { return reasonText_; }

protected:
    EFileError(const char* lead, const std::string& path, const std::string& reason)
        : EStreamError(lead + ("\"" + path + "\". " + reason)), path_(path), reasonText_(reason) {}
    EFileError(const char* lead, const std::string& path, int error);

private:
    std::string path_;
    std::string reasonText_;
};
// "Cannot open file "%s". %s"
class EFOpenError : public EFileError {
public:
    EFOpenError(const std::string& path, const std::string& reason)
        : EFileError("Cannot open file ", path, reason) {}
    EFOpenError(const std::string& path, int error)
        : EFileError("Cannot open file ", path, error) {}
};
// "Cannot create file "%s". %s"
class EFCreateError : public EFileError {
public:
    enum TCreateKind { cwFile, cwFolder, cwInFolder };
    EFCreateError(const std::string& path, const std::string& reason)
        : EFileError(kTexts[cwFile], path, reason) {}
    EFCreateError(const std::string& path, int error) : EFileError(kTexts[cwFile], path, error) {}
    // "Cannot create folder "%s". %s"
    template <class R> static EFCreateError Folder(const std::string& path, R reason) {
        return EFCreateError(cwFolder, path, reason);
    }
    // "Cannot create a file in folder "%s". %s": a new file not named yet.
    template <class R> static EFCreateError InFolder(const std::string& path, R reason) {
        return EFCreateError(cwInFolder, path, reason);
    }
    TCreateKind Kind() const noexcept { return kind_; }

private:
    static constexpr const char* kTexts[] = {"Cannot create file ", "Cannot create folder ",
                                             "Cannot create a file in folder "};
    EFCreateError(TCreateKind kind, const std::string& path, const std::string& reason)
        : EFileError(kTexts[kind], path, reason), kind_(kind) {}
    EFCreateError(TCreateKind kind, const std::string& path, int error)
        : EFileError(kTexts[kind], path, error), kind_(kind) {}
    TCreateKind kind_ = cwFile;
};
// A GPS track that cannot be used (damaged, too large, no track points);
// raised in Spanish.
class EInvalidGpsTrack : public Exception {
    using Exception::Exception;
};
class EInOutError : public Exception {
    using Exception::Exception;
};
// "Unable to write to %s"
class EIniFileException : public Exception {
    using Exception::Exception;
};
class EConvertError : public Exception {
    using Exception::Exception;
};
class ERangeError : public Exception {
    using Exception::Exception;
};
class EInvalidOperation : public Exception {
    using Exception::Exception;
};
class EInvalidGraphic : public Exception {
    using Exception::Exception;
};
class EDatabaseError : public Exception {
    using Exception::Exception;
};
// A violated precondition of a caller (an assertion that stays on in
// release builds).
class EAssertionFailed : public Exception {
    using Exception::Exception;
};

// The metadata engine's errors, with their fixed messages.
class EExifException : public Exception {
    using Exception::Exception;
};
class EInvalidTiffData : public EExifException {
public:
    EInvalidTiffData() : EExifException("Malformed TIFF data") {}
    using EExifException::EExifException;
};
class ETagAlreadyExists : public EInvalidTiffData {
public:
    explicit ETagAlreadyExists(int id)
        : EInvalidTiffData("Tag with ID of \"" + std::to_string(id) +
                           "\" already exists in section") {}
};
class ENotOnlyASCIIError : public EInvalidTiffData {
public:
    ENotOnlyASCIIError() : EInvalidTiffData("Tag may contain only ASCII string data") {}
};
class EInvalidMakerNoteFormat : public EInvalidTiffData {
public:
    EInvalidMakerNoteFormat() : EInvalidTiffData("Invalid MakerNote format") {}
};
class EInvalidExifData : public EExifException {
public:
    EInvalidExifData() : EExifException("No Exif header found") {}
};
// A media file (ISO base media, RAF) whose structure cannot be read.
class EInvalidMediaData : public EExifException {
public:
    EInvalidMediaData() : EExifException("Malformed media file") {}
    using EExifException::EExifException;
};
class EExifDataPatcherError : public EExifException {
    using EExifException::EExifException;
};
class EIllegalEditOfExifData : public EExifDataPatcherError {
public:
    EIllegalEditOfExifData()
        : EExifDataPatcherError("Illegal attempt to edit the Exif data in such a way that it "
                                "would change the file structure") {}
};

class EInvalidJPEGHeader : public EInvalidGraphic {
public:
    EInvalidJPEGHeader() : EInvalidGraphic("JPEG header is not valid") {}
};
class EInvalidXMPPacket : public Exception {
public:
    EInvalidXMPPacket() : Exception("XMP packet is not valid") {}
    using Exception::Exception;
};
class EInvalidXMPOperation : public EInvalidOperation {
    using EInvalidOperation::EInvalidOperation;
};

} // namespace lumbrel

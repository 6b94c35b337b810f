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
    void SetSystemReason(int error);
    // A reason the system has no number for, in its style ("File is ...").
    void SetSystemReasonText(std::string reason);
    // Names the file the failure concerns, in front of the message.
    void SetFileName(const std::string& name);

private:
    void Compose();
    std::string message_;
    std::string reason_;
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
// "Cannot open file "%s". %s"
class EFOpenError : public EStreamError {
public:
    EFOpenError(const std::string& path, const std::string& reason)
        : EStreamError("Cannot open file \"" + path + "\". " + reason) {}
};
// "Cannot create file "%s". %s"
class EFCreateError : public EStreamError {
public:
    EFCreateError(const std::string& path, const std::string& reason)
        : EStreamError("Cannot create file \"" + path + "\". " + reason) {}
    // "Cannot create folder "%s". %s"
    static EFCreateError Folder(const std::string& path, const std::string& reason) {
        return EFCreateError("Cannot create folder \"" + path + "\". " + reason);
    }
    // "Cannot create a file in folder "%s". %s": a new file not named yet.
    static EFCreateError InFolder(const std::string& path, const std::string& reason) {
        return EFCreateError("Cannot create a file in folder \"" + path + "\". " + reason);
    }

private:
    explicit EFCreateError(std::string message) : EStreamError(std::move(message)) {}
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

// The library's exception family. Every failure inside the library is one of these (or a
// TComException of the serial transport, or a TCoffError of the COFF reader); each carries the one
// message text that reaches the caller as the export's error text.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace qel {

class ETYXException : public std::exception {
public:
    explicit ETYXException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    // Puts text in front of the message (command prefixes); the class stays what it is.
    void PrependMessage(const std::string& prefix) { message_.insert(0, prefix); }

private:
    std::string message_;
};

#define QEL_EXCEPTION(Name, Parent)                                                                  \
    class Name : public Parent {                                                                     \
    public:                                                                                          \
        using Parent::Parent;                                                                        \
    }

QEL_EXCEPTION(ETYXQELLinkLevel, ETYXException);
QEL_EXCEPTION(ETYXQELNoAck, ETYXQELLinkLevel);
QEL_EXCEPTION(ETYXQELNoRsp, ETYXQELLinkLevel);
QEL_EXCEPTION(ETYXQELInvalidCheckSum, ETYXException);
QEL_EXCEPTION(ETYXQELBadCommand, ETYXException);
QEL_EXCEPTION(ETYXQELDifferentCommand, ETYXException);
QEL_EXCEPTION(ETYXQELBadRsp, ETYXException);
QEL_EXCEPTION(ETYXQELFirmwareNeedsReloading, ETYXException);
QEL_EXCEPTION(ETYXQELNewFirmwareNeedsReloading, ETYXException);
QEL_EXCEPTION(ETYXQELRS232LinkFailed, ETYXException);
QEL_EXCEPTION(ETYXInvalidBaudRate, ETYXException);
QEL_EXCEPTION(ETYXMCLinkLevel, ETYXException);
QEL_EXCEPTION(ETYXMCNoRsp, ETYXMCLinkLevel);
QEL_EXCEPTION(ETYXMCBadCommand, ETYXException);
QEL_EXCEPTION(ETYXCannotChangeBaudRate, ETYXException);
QEL_EXCEPTION(ETYXnoresponse, ETYXException);
QEL_EXCEPTION(ETYXMemoryVerifyFailed, ETYXException);
QEL_EXCEPTION(ETYXMemoryWriteFailed, ETYXException);
QEL_EXCEPTION(ETYXMemoryReadFailed, ETYXException);
QEL_EXCEPTION(ETYXDebuggerException, ETYXException);
QEL_EXCEPTION(ETYXDebugNotHalted, ETYXDebuggerException);
QEL_EXCEPTION(ETYXDebugNotReset, ETYXDebuggerException);
QEL_EXCEPTION(EByteStructureException, ETYXException);
QEL_EXCEPTION(EBSStructEmpty, EByteStructureException);
QEL_EXCEPTION(EtyxNException, ETYXException);
QEL_EXCEPTION(EtyxNDriversNotFound, EtyxNException);

#undef QEL_EXCEPTION

// The text every cancelled operation fails with.
inline constexpr const char* kCanceledByUser = "Canceled by the user";

} // namespace qel

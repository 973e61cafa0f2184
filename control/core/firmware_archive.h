// Firmware references and firmware archives. A reference names one firmware image: a file path, an
// archive member "archive|member", or (internally) an extracted member "archive|member|tempfile".
// TFWArchiveAccess lets the rest of the program treat an archive member as a plain file by
// extracting it on demand into a fresh temporary file; archives are tar files ("*.fw").
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tyx {

// The text before the first "|" (the whole text without one).
std::string ArchivePart(const std::string& reference);
// The text between the first and the second "|" (to the end when there is only one).
std::string MemberPart(const std::string& reference);
// The text after the last "|" (the whole text without one).
std::string LastPart(const std::string& reference);
// Whether the reference names an archive member.
bool IsArchiveMember(const std::string& reference);

// Failures of archive reading and extraction; the text is the message shown to the user.
class FirmwareArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TFWArchiveAccess {
public:
    // temporaryDirectory: where extracted members go ("" for the user's temporary directory).
    explicit TFWArchiveAccess(std::string temporaryDirectory = "");
    ~TFWArchiveAccess();
    TFWArchiveAccess(const TFWArchiveAccess&) = delete;
    TFWArchiveAccess& operator=(const TFWArchiveAccess&) = delete;

    // The process-wide instance (created on first use, its files deleted when the program ends).
    static TFWArchiveAccess& Instance();

    // Appends the name of every regular member of the archive; with hexOnly only ".HEX" members
    // (extension compared in upper case). Throws FirmwareArchiveError when the archive is unreadable.
    void ListMembers(const std::string& archive, std::vector<std::string>& list, bool hexOnly);
    // The temporary file holding the member (extracted once per archive and member). Throws
    // FirmwareArchiveError when the member is missing or cannot be written.
    std::string Extract(const std::string& archive, const std::string& member);
    // The file behind a reference: the extracted member for an archive member, else the reference.
    std::string Resolve(const std::string& reference);
    // Deletes the temporary file of an archive member reference and forgets it.
    void Release(const std::string& reference);
    void ReleaseAll();
    // The archive a temporary file was extracted from, else the path itself.
    std::string ArchiveOfFile(const std::string& file) const;
    // The whole extraction reference of a temporary file, else the path itself.
    std::string ReferenceOfFile(const std::string& file) const;
    // The registered extraction references ("archive|member|tempfile").
    const std::vector<std::string>& Extractions() const { return entries_; }

private:
    std::string TemporaryDirectory() const;
    std::vector<std::string>::const_iterator Find(const std::string& archive,
                                                  const std::string& member) const;

    std::string temporaryDirectory_;
    std::vector<std::string> entries_;
};

} // namespace tyx

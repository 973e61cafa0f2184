// The two program file loaders (COFF and Intel HEX) and the registry that picks one by the file's
// extension.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "library/files/file_loader_base.h"

namespace qel {

class TCoff;

// COFF files (".COF", ".O", ".OUT"): the code sections go into the image. Section addresses are
// doubled for the word-addressed families (12-bit, 14-bit, dsPIC) of the chip the file names; for
// dsPIC the fourth byte of every four is dropped.
class TCoffFileLoader : public TFileLoaderBase {
public:
    using TFileLoaderBase::TFileLoaderBase;
    void Load(TVirtualChip& target, std::string& errorText) override;
    void GetExtensions(std::vector<std::string>& extensions) const override;
    IFileLoaderPtr CreateCopy() const override;

private:
    void LoadSections(const TCoff& coff, TVirtualChip& target) const;
};

// Intel HEX files (".HEX", ".OBJ").
class THexFileLoader : public TFileLoaderBase {
public:
    using TFileLoaderBase::TFileLoaderBase;
    void Load(TVirtualChip& target, std::string& errorText) override;
    void GetExtensions(std::vector<std::string>& extensions) const override;
    IFileLoaderPtr CreateCopy() const override;
};

// Registered loaders in registration order.
class TGetFileLoader {
public:
    void RegisterLoader(IFileLoaderPtr loader);
    // The first registered loader that handles the file's extension (compared without regard to
    // case), with its file name set to fileName; nullptr when none does. The caller reports
    // "Unrecognized file format for file: " + fileName.
    IFileLoaderPtr FindLoader(const std::string& fileName);
    size_t Count() const { return loaders_.size(); }

private:
    std::vector<IFileLoaderPtr> loaders_;
};

// The library's registry, created on first use with one COFF and then one HEX loader registered.
TGetFileLoader& FileLoaders();

inline constexpr const char* kUnrecognizedFileFormat = "Unrecognized file format for file: ";

} // namespace qel

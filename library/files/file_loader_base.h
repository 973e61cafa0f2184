// Program file loaders: the interface a target loads a file through, and the base that keeps the
// file name. Loaders are shared objects (reference counted through std::shared_ptr); the registry
// hands out the registered instance itself.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel {

class TVirtualChip;

class IFileLoader {
public:
    virtual ~IFileLoader() = default;
    // Fills the target's memory image from the file. errorText is empty on success.
    virtual void Load(TVirtualChip& target, std::string& errorText) = 0;
    // Appends the extensions this loader handles, with the dot (".HEX").
    virtual void GetExtensions(std::vector<std::string>& extensions) const = 0;
    // A new loader of the same class for the same file name.
    virtual std::shared_ptr<IFileLoader> CreateCopy() const = 0;
    virtual void SetFileName(const std::string& fileName) = 0;
    virtual std::string GetFileName() const = 0;
};

using IFileLoaderPtr = std::shared_ptr<IFileLoader>;

class TFileLoaderBase : public IFileLoader {
public:
    explicit TFileLoaderBase(std::string fileName = {}) : fileName_(std::move(fileName)) {}
    void SetFileName(const std::string& fileName) override { fileName_ = fileName; }
    std::string GetFileName() const override { return fileName_; }

protected:
    // The file name without its directory ("\" counts as a separator too).
    std::string FileNameWithoutDirectory() const;

private:
    std::string fileName_;
};

} // namespace qel

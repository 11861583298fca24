#pragma once
// Identity and ancestry of a class that is known at run time: node classes, configuration
// record types, data-set subclasses and value classes that plug-ins define. Two ClassInfo
// objects are the same class only when they are the same object, whatever their names.
#include <string>
#include <vector>

namespace ombrel {

class ClassInfo {
  public:
    ClassInfo(std::string name, std::vector<const ClassInfo*> bases = {})
        : name_(std::move(name)), bases_(std::move(bases)) {}
    ClassInfo(const ClassInfo&) = delete;
    ClassInfo& operator=(const ClassInfo&) = delete;

    const std::string& name() const { return name_; }
    const std::vector<const ClassInfo*>& bases() const { return bases_; }

    // True when this is `other` or one of its direct bases is (transitively).
    bool is_subclass_of(const ClassInfo& other) const {
        if (this == &other) return true;
        for (const ClassInfo* b : bases_)
            if (b->is_subclass_of(other)) return true;
        return false;
    }

  private:
    std::string name_;
    std::vector<const ClassInfo*> bases_;
};

}  // namespace ombrel

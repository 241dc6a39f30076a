#pragma once

// Intrusive reference count. The count starts at 0 and counts the RCPtr objects that
// hold the object; the last one to let go deletes it.
class RefCounted {
public:
    RefCounted() : fRefCount(0) {}
    virtual ~RefCounted() = default;

    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    void IncRefCount() { ++fRefCount; }
    void DecRefCount() {
        if (--fRefCount == 0) {
            delete this;
        }
    }
    int GetRefCount() const { return fRefCount; }

private:
    int fRefCount;
};

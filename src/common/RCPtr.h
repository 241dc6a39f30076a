#pragma once

#include <cassert>

// Smart pointer over a RefCounted object; the count lives in the object itself, so two
// RCPtrs made from the same raw pointer share it.
template <class T> class RCPtr {
public:
    RCPtr(T* p = nullptr) : pointee(p) {
        if (pointee) {
            pointee->IncRefCount();
        }
    }
    RCPtr(const RCPtr& other) : pointee(other.pointee) {
        if (pointee) {
            pointee->IncRefCount();
        }
    }
    template <class U> RCPtr(const RCPtr<U>& other) : pointee(other.Get()) {
        if (pointee) {
            pointee->IncRefCount();
        }
    }
    ~RCPtr() {
        if (pointee) {
            pointee->DecRefCount();
        }
    }

    // Releases the old object before taking the new one. When the new object is only
    // reachable through the old one, copy it into a temporary RCPtr first.
    RCPtr& operator=(T* p) {
        if (p == pointee) {
            return *this;
        }
        if (pointee) {
            pointee->DecRefCount();
        }
        pointee = p;
        if (pointee) {
            pointee->IncRefCount();
        }
        return *this;
    }
    RCPtr& operator=(const RCPtr& other) { return operator=(other.pointee); }

    // The assertion reads "pointee && pointee->GetRefCount()>=0" when it fails.
    // clang-format off
    T* operator->() const {
        assert(pointee && pointee->GetRefCount()>=0);
        return pointee;
    }
    T& operator*() const {
        assert(pointee && pointee->GetRefCount()>=0);
        return *pointee;
    }
    // clang-format on
    T* Get() const { return pointee; }
    bool operator!() const { return pointee == nullptr; }
    explicit operator bool() const { return pointee != nullptr; }

    // Converts from a pointer to a base class; the caller has checked the dynamic type.
    template <class U> static RCPtr StaticCast(const RCPtr<U>& other) {
        return RCPtr(static_cast<T*>(other.Get()));
    }

private:
    T* pointee;
};

#pragma once

// The program's exception type: owns a copy of its message.
class ErrorObject {
public:
    ErrorObject();
    explicit ErrorObject(const char* message);
    ErrorObject(const ErrorObject& other);
    ErrorObject& operator=(const ErrorObject& other);
    virtual ~ErrorObject();

    // The message, or "unknown error" when none is set; never null.
    const char* GetErrorMessage() const;

protected:
    void SetErrorMessage(const char* message);
    void SetErrorMessage(const char* first, const char* second);

private:
    char* fMessage;
};

// "error opening " followed by the name of the file or device.
class FileOpenError : public ErrorObject {
public:
    explicit FileOpenError(const char* name);
};

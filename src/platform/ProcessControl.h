#pragma once

// Ending the process "at once": no window's close handling runs. Behind a seam so that
// tests can see the ending without losing the test process.
class IProcessControl
{
public:
    virtual ~IProcessControl() = default;
    virtual void exitNow(int code) = 0;
};

class ProcessControl final : public IProcessControl
{
public:
    void exitNow(int code) override;
};

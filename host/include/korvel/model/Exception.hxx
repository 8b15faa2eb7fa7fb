// The host's exception hierarchy. `Exception` is the root that the component
// catches where it catches at all; `RuntimeException` reports a programming or
// configuration fault (a value of the wrong type); `DeploymentException` a
// missing piece of the installation (no configuration provider).
//
// These types do not derive from std::exception, so `catch (std::exception&)`
// does not swallow them and `catch (Exception&)` does not swallow bad_alloc.
#pragma once

#include <korvel/hostapi.hxx>
#include <korvel/model/Reference.hxx>
#include <korvel/ustring.hxx>

namespace korvel::model
{
class KORVEL_HOST_API Exception
{
public:
    Exception() = default;
    explicit Exception(OUString message, Reference<XInterface> context = {})
        : Message(std::move(message)), Context(std::move(context))
    {
    }
    Exception(Exception const&) = default;
    Exception& operator=(Exception const&) = default;
    virtual ~Exception();

    OUString Message;
    Reference<XInterface> Context;
};

class KORVEL_HOST_API RuntimeException : public Exception
{
public:
    using Exception::Exception;
    ~RuntimeException() override;
};

class KORVEL_HOST_API DeploymentException : public RuntimeException
{
public:
    using RuntimeException::RuntimeException;
    ~DeploymentException() override;
};
} // namespace korvel::model

namespace korvel::container
{
// A name or path that the container does not hold.
class KORVEL_HOST_API NoSuchElementException : public korvel::model::Exception
{
public:
    using Exception::Exception;
    ~NoSuchElementException() override;
};
} // namespace korvel::container

namespace korvel::lang
{
// An argument the callee cannot use (an unknown service name, a bad argument list).
class KORVEL_HOST_API IllegalArgumentException : public korvel::model::RuntimeException
{
public:
    using RuntimeException::RuntimeException;
    ~IllegalArgumentException() override;
};
} // namespace korvel::lang

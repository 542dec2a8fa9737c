/*
 * Runs a call and turns the store exception it throws into a plain value that a test can compare.
 * Anything thrown that is not one of the listed pointer types passes through to the caller. The
 * metatype declaration lets the value travel in a QVariant.
 */
#pragma once

#include "store/graph/StoreExceptions.h"

#include <QMetaType>

#include <functional>

namespace TestSupport {

// Which of the store's exceptions a call threw (they are thrown as pointers and freed here).
enum class StoreError
{
    None,
    TypeNotFound,
    TypeAlreadyExists,
    AlreadyRelated,
    NotRelated,
    NullType
};

template <typename Call>
StoreError StoreErrorOf(Call&& i_call)
{
    // The handlers match pointer types, so an exception thrown by value would not be caught here.
    try {
        i_call();
    } catch (TypeNotFoundException* ip_exception) {
        delete ip_exception;
        return StoreError::TypeNotFound;
    } catch (TypeAlreadyExistsException* ip_exception) {
        delete ip_exception;
        return StoreError::TypeAlreadyExists;
    } catch (AlreadyRelatedException* ip_exception) {
        delete ip_exception;
        return StoreError::AlreadyRelated;
    } catch (NotRelatedException* ip_exception) {
        delete ip_exception;
        return StoreError::NotRelated;
    } catch (NullTypeException* ip_exception) {
        delete ip_exception;
        return StoreError::NullType;
    }
    return StoreError::None;
}

}  // namespace TestSupport

Q_DECLARE_METATYPE(TestSupport::StoreError)

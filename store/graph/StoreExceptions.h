#pragma once

// The store reports misuse, never bad data. Each of these is thrown as a pointer to a new instance
// and means a programming error; nothing in the program catches them.

// A type name that no type has.
class TypeNotFoundException final
{};

// NewType with a name that is already taken.
class TypeAlreadyExistsException final
{};

// RelateToType for a pair of types that is already related (from either side).
class AlreadyRelatedException final
{};

// A connection, lookup or registration between two types that are not related.
class NotRelatedException final
{};

// A value operation on a value-less type, or a value-less operation on a type with values.
class NullTypeException final
{};

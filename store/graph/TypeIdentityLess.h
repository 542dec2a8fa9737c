#pragma once

class Type;

// Types in identity order: the order in which their store declared them. Used wherever types key
// an ordered container, so that walks over types are the same from run to run.
struct TypeIdentityLess
{
    bool operator()(const Type* ip_left, const Type* ip_right) const;
};

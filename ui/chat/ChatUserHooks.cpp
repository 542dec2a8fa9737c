/*
 * Defines the program's one set of hooks, whose callbacks start empty.
 */
#include "ui/chat/ChatUserHooks.h"

ChatUserHooks chatUserHooks;

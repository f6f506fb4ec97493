/*
 * Declares one function in the shell namespace that returns a C string.
 */
#pragma once
namespace zorvik::shell {
const char* bridge_script();
}

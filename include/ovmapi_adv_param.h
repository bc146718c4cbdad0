/* The management API's advanced-parameter calls: the driver-level link and
 * offload settings of an adapter as texts. Results are lists of
 * NUL-terminated strings ended by one more NUL; call with null buffers to
 * learn the lengths, then with buffers of that size. */
#ifndef OVMAPI_ADV_PARAM_H
#define OVMAPI_ADV_PARAM_H

#include <stdint.h>

#include "ovmapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The keys of the parameters the adapter offers, each ended by a NUL, and a
 * final NUL. *length is in: the buffer's size, out: the size needed. A null
 * buffer asks only for the size needed, set in *length; a buffer shorter
 * than that gives 3. A null length gives 5. */
ORVN_EXPORT uint32_t OVmapiGetTslyNicParamList(uint32_t handle, char* buffer, uint32_t* length);

/* Current value, description (entry name / value pairs) and enumeration
 * (value / name pairs) of one parameter. desc_length may be null: then only
 * the current value is given. A null buffer with its length pointer asks
 * only for the length that text needs. */
ORVN_EXPORT uint32_t OVmapiGetTslyNicParamInfo(uint32_t handle, const char* key, char* current,
                                               uint32_t* current_length, char* desc,
                                               uint32_t* desc_length, char* enumeration,
                                               uint32_t* enum_length);

/* Applies and keeps a new value; a null value changes nothing. */
ORVN_EXPORT uint32_t OVmapiSetTslyNicParam2(uint32_t handle, const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif

#pragma once

// The plain C interface of the separately shipped report library. The SDK never links it: it
// loads the library at run time and looks the three functions up by these names.
//
// An event is an opaque object whose first member points at a table of its three operations,
// so that the library may keep whatever it wants behind it.

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FennEvent FennEvent;

typedef struct FennEventOps {
  // Sets an integer parameter.
  int (*SetInt)(FennEvent* event, int key, int value);
  // Sets a text parameter of length bytes (no terminator is expected or read).
  int (*SetString)(FennEvent* event, int key, const char* bytes, int length);
  // Hands the event over for sending.
  int (*Send)(FennEvent* event);
} FennEventOps;

struct FennEvent {
  const FennEventOps* ops;
};

// Called once after loading with the game id as decimal text, an empty text and 0.
typedef int (*Fenn_Initialize_Func)(const char* gameId, const char* extra, int flags);
// Makes an event for the source id and name; null when it cannot.
typedef FennEvent* (*Fenn_Create_Event_Func)(int sourceId, const char* name);
// Frees *event and sets *event to null.
typedef void (*Fenn_Destroy_Event_Func)(FennEvent** event);

#define FENN_INITIALIZE_NAME "Fenn_Initialize"
#define FENN_CREATE_EVENT_NAME "Fenn_Create_Event"
#define FENN_DESTROY_EVENT_NAME "Fenn_Destroy_Event"

#ifdef __cplusplus
}
#endif

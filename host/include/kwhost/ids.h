// Fixed numbers of the host: object and tag types, messages, flags, colours.
#pragma once

#include "kwhost/types.h"

// Object types (`GetType`); instance bases answer `IsInstanceOf`.
constexpr LONG Obase = 5155;
constexpr LONG Opoint = 5156;    ///< instance base of every point object
constexpr LONG Opolygon = 5100;  ///< polygon object
constexpr LONG Ospline = 5101;   ///< spline object (a point object without polygons)
constexpr LONG Onull = 5140;
// Primitives: parametric objects whose polygon form the host generates as their cache. The
// host builds a mesh for the cube, sphere, torus, plane and cylinder; the other primitive types
// can be created but generate nothing (docs/host.md, Generators).
constexpr LONG Ocube = 5159;
constexpr LONG Osphere = 5160;
constexpr LONG Oplatonic = 5161;
constexpr LONG Ocone = 5162;
constexpr LONG Otorus = 5163;
constexpr LONG Odisc = 5164;
constexpr LONG Otube = 5165;
constexpr LONG Opyramid = 5167;
constexpr LONG Oplane = 5168;
constexpr LONG Ocylinder = 5170;
constexpr LONG Ocapsule = 5171;
constexpr LONG Ooiltank = 5172;
constexpr LONG Ofalloff = 1018561;      ///< the host's falloff object
constexpr LONG Ofalloffbase = 1018560;  ///< what every falloff object is an instance of
constexpr LONG Oline = 5137;            ///< line object: a spline subdivided into straight pieces
// Parametric spline objects: generators whose spline `GetRealSpline` answers. The host generates
// the circle and the rectangle; the other parametric spline types (5173, 5175 to 5189, 1018655,
// 1019396, 440000054) can be created but generate no spline.
constexpr LONG Osplinecircle = 5181;
constexpr LONG Osplinerectangle = 5186;

// Tag types.
constexpr LONG Tpoint = 5600;
constexpr LONG Tpolygon = 5604;
constexpr LONG Tvertexmap = 5682;
constexpr LONG Ttangent = 5617;  ///< a spline's tangents (kept in the spline: `GetTangentR`)
constexpr LONG Tsegment = 5672;  ///< segment records (kept in the object: `GetSegmentR`)
constexpr LONG Trestriction = 5683;
constexpr LONG Tedgeselection = 5701;

// Data types of container values and custom data.
constexpr LONG CUSTOMDATATYPE_SPLINE = 1009060;

// Libraries.
constexpr LONG LIBRARY_FALLOFF = 1019541;

// Messages (`Message` of nodes and plug-ins).
constexpr LONG MSG_POINTS_CHANGED = 1;    ///< points added, removed or renumbered
constexpr LONG MSG_POLYGONS_CHANGED = 2;  ///< polygons added, removed or renumbered
constexpr LONG MSG_UPDATE = 5;
constexpr LONG MSG_DESCRIPTION_COMMAND = 18;
/// Sent after the user changed parameters in the attribute view, so that a plug-in can put
/// values that contradict each other right (no data).
constexpr LONG MSG_DESCRIPTION_VALIDATE = 20;
constexpr LONG MSG_MENUPREPARE = 22;
constexpr LONG MSG_DESCRIPTION_CHECKDRAGANDDROP = 26;
// A modelling operation rebuilt the object's points, polygons or edges (an optimise, a merge, a
// subdivision): old indices no longer name the same elements.
constexpr LONG MSG_POINTS_REBUILT = 1015632;
constexpr LONG MSG_POLYGONS_REBUILT = 1015633;
constexpr LONG MSG_EDGES_REBUILT = 1015634;

/// True for the messages that say an object's points, polygons or edges changed (1, 2 and
/// 1015632 to 1015634): whatever was built from the old mesh must be built again.
constexpr bool IsTopologyMessage(LONG type) {
  return type == MSG_POINTS_CHANGED || type == MSG_POLYGONS_CHANGED || type == MSG_POINTS_REBUILT ||
         type == MSG_POLYGONS_REBUILT || type == MSG_EDGES_REBUILT;
}

// Dirty flags (`SetDirty`, `GetDirty`, `IsDirty`).
constexpr LONG DIRTYFLAGS_MATRIX = 2;
constexpr LONG DIRTYFLAGS_DATA = 4;
constexpr LONG DIRTYFLAGS_CACHE = 16;
/// Every kind of change an object can have: its matrix, its data and its cache.
constexpr LONG DIRTYFLAGS_ALL_KINDS = DIRTYFLAGS_MATRIX | DIRTYFLAGS_DATA | DIRTYFLAGS_CACHE;

// Copy flags (`GetClone`, handed on to the plug-in's `CopyTo`).
constexpr LONG COPYFLAGS_NO_HIERARCHY = 4;  ///< the copy leaves the children out
constexpr LONG COPYFLAGS_NO_ANIMATION = 8;  ///< accepted; animation belongs to the document
constexpr LONG COPYFLAGS_DOCUMENT = 0x400;  ///< the copy is part of copying a whole document

// `ExecutePasses` build flags: the passes of a command that plays the document through (this
// host evaluates them like any other pass).
constexpr LONG BUILDFLAGS_PLAYBACK = 2;

// Undo types.
constexpr LONG UNDOTYPE_CHANGE = 42;
constexpr LONG UNDOTYPE_NEW = 44;

// Description flags and entry flags.
constexpr LONG DESCFLAGS_DESC_LOADED = 2;
constexpr LONG DESC_HIDE = 15;

// Drawing.
constexpr LONG DRAWPASS_OBJECT = 0;
constexpr LONG DRAWPASS_HANDLES = 2;
constexpr LONG VIEWCOLOR_HANDLES = 12;
constexpr LONG VIEWCOLOR_ACTIVEHANDLES = 47;

// Input state.
constexpr LONG QUALIFIER_SHIFT = 1;
constexpr LONG QUALIFIER_CTRL = 2;
constexpr LONG BFM_INPUT_QUALIFIER = 1768976737;
constexpr LONG BFM_INPUT_KEYBOARD = 1801812322;
constexpr LONG BFM_INPUT_CHANNEL = 1768973430;
constexpr LONG BFM_INPUT_VALUE = 1768978017;
constexpr LONG KEY_ESC = 0xF11B;  ///< the Escape key's channel

// `DrawViews`: the redraw a command asks for between the passes it executes.
constexpr LONG DRAWFLAGS_FORCEREDRAW = 2;

// Plug-in registration flags.
constexpr LONG OBJECT_MODIFIER = 1;
constexpr LONG TAG_VISIBLE = 1;

// The host's interface version handed to modules.
constexpr LONG HOST_API_VERSION = 13000;

// Rotations: the axis rotations and the heading-pitch-bank angles of the host.
//
// Heading turns about Y, pitch about X, bank about Z, all three against the right-hand rule: a
// positive angle turns +Z towards -X (heading), +Z towards +Y (pitch) and +X towards -Y (bank).
// An angle that is
// a whole number of quarter turns in floating point (π/2 as a double, -π, ...) gives exact
// sines and cosines of 0 and ±1, so quarter-turn matrices hold exact zeros.
#pragma once

#include "kwhost/types.h"

constexpr LONG ROTATIONORDER_HPB = 6;  ///< heading, then pitch, then bank

/// Turns a direction into heading and pitch (radians; bank 0): the rotation whose Z axis points
/// along `direction` (see `HPBToMatrix`). With r = √(x² + z²) below 0.00001 the heading is 0
/// and the pitch +π/2 when y > 0, else −π/2 (so the zero vector gives −π/2). Otherwise
/// sin H = −x / r, cos H = z / r and P = atan(y / r).
Vector VectorToHPB(const Vector& direction);

/// The rotation matrix (offset 0) of heading, pitch and bank (x, y, z of `hpb`, radians):
/// MatrixRotY(H) · MatrixRotX(P) · MatrixRotZ(B), so the bank turns first, about the object's
/// own Z axis. With bank 0 the axes are X = (cos H, 0, sin H), Y = (sin P sin H, cos P,
/// −sin P cos H), Z = (−cos P sin H, sin P, cos P cos H). The host knows this order only; any
/// `order` reads as ROTATIONORDER_HPB.
Matrix HPBToMatrix(const Vector& hpb, LONG order = ROTATIONORDER_HPB);

/// Rotation by `angle` about X: v1 = (1, 0, 0), v2 = (0, cos, −sin), v3 = (0, sin, cos).
Matrix MatrixRotX(Real angle);
/// Rotation by `angle` about Y: v1 = (cos, 0, sin), v2 = (0, 1, 0), v3 = (−sin, 0, cos).
Matrix MatrixRotY(Real angle);
/// Rotation by `angle` about Z: v1 = (cos, −sin, 0), v2 = (sin, cos, 0), v3 = (0, 0, 1).
Matrix MatrixRotZ(Real angle);

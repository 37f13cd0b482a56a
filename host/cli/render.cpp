/*
 * Renders an evaluated scene to a PNG or SVG picture with cairo. RenderScene gathers each mesh's
 * points in global space (CollectMeshes) and everything the plug-ins draw (CollectDrawing), pools
 * all those points into one bounds list, and frames a View from it with FrameView; null crosses,
 * sized from the same bounds, go in front of the drawing list. Painting goes in a fixed order over
 * the background: polygons sorted far to near, then lines, circles and handles, then the axis
 * marker and, if asked for, the legend, so each layer covers the earlier ones. Points reach pixels
 * only through View::Project, which turns away anything at or before the near distance.
 */
#include "render.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "cli_error.h"

namespace kwcli {

namespace {

// The largest width or height ParseSize accepts.
constexpr int kMaxPictureSide = 16384;
// Circles are drawn as this many straight pieces; CirclePoints returns one point more, since its
// first and last points coincide.
constexpr int kCircleSegments = 96;
// Vertical field of view in radians when the scene's camera sets none: FrameView's focal length
// makes it span the picture's height.
constexpr Real kDefaultFov = 0.7;

using picture::kBackground;
using picture::kEdge;
using picture::kMesh;
using picture::kNull;

// The axis marker in the bottom left corner: its arms' length and its distance from the
// corner, in pixels (smaller pictures get a smaller one).
constexpr Real kAxisLength = 26.0;
// The marker's origin lies margin plus length from the left and bottom edges, so an arm of full
// length pointing left or down stays inside the picture.
constexpr Real kAxisMargin = 14.0;
// The legend: its text size, line height and margin, in pixels.
constexpr Real kLegendText = 12.0;
constexpr Real kLegendLine = 17.0;
constexpr Real kLegendMargin = 10.0;

// A zero vector comes back unchanged instead of being divided by zero.
Vector Normalized(const Vector& v) {
  const Real length = Len(v);
  return length > 0.0 ? v / length : v;
}

// Each top-level object in sibling order and, through VisitTree, the objects under it; meshes,
// crosses and drawing are all gathered in this order.
std::vector<BaseObject*> TreeOrder(BaseDocument* doc) {
  std::vector<BaseObject*> objects;
  for (BaseObject* top = doc->GetFirstObject(); top; top = top->GetNext()) {
    VisitTree(top, [&](BaseObject* op) { objects.push_back(op); });
  }
  return objects;
}

/// The points of a drawn unit circle, in global space.
std::vector<Vector> CirclePoints(const Matrix& circle) {
  std::vector<Vector> points;
  for (int i = 0; i <= kCircleSegments; ++i) {
    // t steps by 2π/96 and i runs to 96 inclusive, so the last point repeats the first and the
    // outline closes; off is the centre and v1, v2 the two radius axes.
    const Real t = 2.0 * M_PI * i / kCircleSegments;
    points.push_back(circle.off + circle.v1 * std::cos(t) + circle.v2 * std::sin(t));
  }
  return points;
}

/// One polygon ready to paint: its corners in pixels and its shade.
struct Face {
  // Mean depth of the corners along the view's forward axis, the key of the far-to-near sort.
  Real depth;
  // 3 or 4; only that many entries of x and y are set.
  int corners;
  Real x[4], y[4];
  // Factor from 0.28 to 1.0 that scales kMesh into the fill colour.
  Real shade;
};

// An object's evaluated points moved into global space, and the polygons that index them; objects
// without polygons add points to the bounds but paint nothing.
struct MeshPoints {
  std::vector<Vector> global;
  std::vector<CPolygon> polygons;
};

std::vector<MeshPoints> CollectMeshes(const Scene& scene) {
  std::vector<MeshPoints> meshes;
  for (BaseObject* op : TreeOrder(scene.Document())) {
    BaseObject* evaluated = EvaluatedPoints(op);
    // Objects for which EvaluatedPoints gives nothing are left out.
    if (!evaluated) continue;
    const auto* points = static_cast<const PointObject*>(evaluated);
    MeshPoints mesh;
    // The points are placed with the original object's global matrix.
    const Matrix mg = op->GetMg();
    for (LONG i = 0; i < points->GetPointCount(); ++i)
      mesh.global.push_back(mg * points->GetPointR()[i]);
    // Only polygon objects yield faces to paint.
    if (evaluated->IsInstanceOf(Opolygon)) {
      const auto* polygons = static_cast<const PolygonObject*>(evaluated);
      mesh.polygons.assign(polygons->GetPolygonR(),
                           polygons->GetPolygonR() + polygons->GetPolygonCount());
    }
    meshes.push_back(std::move(mesh));
  }
  return meshes;
}

/// Nulls show as small crosses, so that anchors and targets can be seen.
std::vector<DrawCommand> NullCrosses(const Scene& scene, Real size) {
  // Three lines per null, one along each of its local axes, centred on its origin.
  std::vector<DrawCommand> crosses;
  for (BaseObject* op : TreeOrder(scene.Document())) {
    if (op->GetType() != Onull) continue;
    const Matrix mg = op->GetMg();
    for (const Vector& axis : {Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)}) {
      DrawCommand line;
      line.kind = DrawCommand::Kind::Line;
      line.pass = DRAWPASS_OBJECT;
      line.object = op;
      line.colour = kNull;
      // Normalising the transformed axis keeps each arm `size` long however the null is scaled.
      line.a = mg.off - Normalized(mg.TransformDirection(axis)) * size;
      line.b = mg.off + Normalized(mg.TransformDirection(axis)) * size;
      crosses.push_back(line);
    }
  }
  return crosses;
}

// Draws lines and handles for PaintDrawing; it keeps a reference to the view, so the view must
// outlive it. Line uses whatever colour and line width the caller has set.
class Painter {
 public:
  Painter(cairo_t* cr, const View& view) : cr_(cr), view_(view) {}

  void SetColour(const Vector& c, Real alpha = 1.0) {
    // cairo takes colour components from 0 to 1, so a pen outside that range is clamped.
    cairo_set_source_rgba(cr_, std::clamp(c.x, 0.0, 1.0), std::clamp(c.y, 0.0, 1.0),
                          std::clamp(c.z, 0.0, 1.0), alpha);
  }

  /// A line in global space, cut where it passes behind the camera.
  void Line(Vector a, Vector b) {
    // Signed distances of both ends along the forward axis, measured from the eye.
    const Real da = Dot(a - view_.eye, view_.forward);
    const Real db = Dot(b - view_.eye, view_.forward);
    // Both ends at or before the near distance: nothing of the line is visible.
    if (da <= view_.near && db <= view_.near) return;
    // The hidden end slides along the line to just beyond near, so Project accepts it. Example: da
    // −1, db 3, near 0.001 gives a fraction of about 0.25, and the new end lies at depth
    // 0.0010001.
    if (da <= view_.near) a = a + (b - a) * ((view_.near * 1.0001 - da) / (db - da));
    if (db <= view_.near) b = b + (a - b) * ((view_.near * 1.0001 - db) / (da - db));
    Real ax, ay, bx, by, depth;
    // Only the pixel positions are used; depth is overwritten by the second call.
    if (!view_.Project(a, &ax, &ay, &depth) || !view_.Project(b, &bx, &by, &depth)) return;
    cairo_move_to(cr_, ax, ay);
    cairo_line_to(cr_, bx, by);
    cairo_stroke(cr_);
  }

  void Handle(const Vector& p, LONG size, const Vector& colour) {
    Real x, y, depth;
    if (!view_.Project(p, &x, &y, &depth)) return;
    // Half the square's side: size at least 1, plus half a pixel, so size 2 gives a 5×5 pixel
    // square.
    const Real half = std::max<LONG>(size, 1) + 0.5;
    cairo_rectangle(cr_, x - half, y - half, 2 * half, 2 * half);
    SetColour(colour);
    // The path is kept so the same square can be outlined in translucent black.
    cairo_fill_preserve(cr_);
    SetColour(Vector(0, 0, 0), 0.6);
    cairo_set_line_width(cr_, 0.75);
    cairo_stroke(cr_);
  }

 private:
  cairo_t* cr_;
  const View& view_;
};

// Flat shading per face; the faces of all meshes are sorted together, so overlapping meshes
// interleave correctly by depth.
void PaintMeshes(cairo_t* cr, const View& view, const std::vector<MeshPoints>& meshes,
                 bool wireframe) {
  // A light over the viewer's right shoulder: shapes read without a second light.
  const Vector light = Normalized(-view.forward + view.up * 0.6 + view.right * 0.3);
  std::vector<Face> faces;
  for (const MeshPoints& mesh : meshes) {
    for (const CPolygon& polygon : mesh.polygons) {
      const LONG idx[4] = {polygon.a, polygon.b, polygon.c, polygon.d};
      Face face;
      face.corners = polygon.IsTriangle() ? 3 : 4;
      face.depth = 0.0;
      bool visible = true;
      // One corner at or before near drops the whole face; the loop stops at the first such
      // corner.
      for (int k = 0; k < face.corners && visible; ++k) {
        Real depth;
        visible = view.Project(mesh.global[idx[k]], &face.x[k], &face.y[k], &depth);
        face.depth += depth / face.corners;
      }
      if (!visible) continue;
      const Vector& a = mesh.global[idx[0]];
      const Vector& b = mesh.global[idx[1]];
      const Vector& c = mesh.global[idx[2]];
      const Vector& d = mesh.global[idx[3]];
      // Quads take the diagonals' normal, which is exact for planar quads and fair for bent ones.
      const Vector normal = face.corners == 3 ? Cross(b - a, c - a) : Cross(c - a, d - b);
      // The absolute value lights both sides of a face alike. Example: a normal at 60° to the
      // light gives 0.28 + 0.72 × 0.5 = 0.64.
      face.shade = 0.28 + 0.72 * std::abs(Dot(Normalized(normal), light));
      faces.push_back(face);
    }
  }
  // Painter's order: far faces first; equal depths keep the scene's order.
  std::stable_sort(faces.begin(), faces.end(),
                   [](const Face& f, const Face& g) { return f.depth > g.depth; });
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const Face& face : faces) {
    cairo_move_to(cr, face.x[0], face.y[0]);
    for (int k = 1; k < face.corners; ++k) cairo_line_to(cr, face.x[k], face.y[k]);
    cairo_close_path(cr);
    // Wireframe strokes each outline in the edge colour with no fill.
    if (wireframe) {
      cairo_set_source_rgba(cr, kEdge.x, kEdge.y, kEdge.z, 0.9);
      cairo_set_line_width(cr, 0.8);
      cairo_stroke(cr);
      continue;
    }
    // Shaded mode fills the face, then draws a faint outline along the same path.
    const Vector colour = kMesh * face.shade;
    cairo_set_source_rgb(cr, colour.x, colour.y, colour.z);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, kEdge.x, kEdge.y, kEdge.z, 0.35);
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
  }
}

/// The colour a drawn line or circle gets: the falloff's own, else the plug-in's pen.
Vector PenOf(const DrawCommand& command) {
  // The falloff flag overrides whatever pen the command carries.
  return command.falloff ? picture::kFalloff : command.colour;
}

// Commands are painted in list order, so later ones cover earlier ones; RenderScene puts the null
// crosses first for that reason.
void PaintDrawing(cairo_t* cr, const View& view, const std::vector<DrawCommand>& commands) {
  Painter painter(cr, view);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (const DrawCommand& command : commands) {
    switch (command.kind) {
      case DrawCommand::Kind::Line:
        cairo_set_line_width(cr, 1.4);
        painter.SetColour(PenOf(command));
        painter.Line(command.a, command.b);
        break;
      case DrawCommand::Kind::Circle: {
        cairo_set_line_width(cr, 1.4);
        painter.SetColour(PenOf(command));
        const std::vector<Vector> points = CirclePoints(command.circle);
        // Each piece goes through Line on its own, so a circle that passes behind the camera loses
        // only its hidden pieces.
        for (size_t i = 1; i < points.size(); ++i) painter.Line(points[i - 1], points[i]);
        break;
      }
      case DrawCommand::Kind::Handle:
        // Handle sets its own colours and a 0.75 width; the line cases set their width again for
        // that reason.
        painter.Handle(command.a, command.size, command.colour);
        break;
    }
  }
}

// Unlike Painter::SetColour, the components are not clamped.
void SetRgb(cairo_t* cr, const Vector& c, Real alpha = 1.0) {
  cairo_set_source_rgba(cr, c.x, c.y, c.z, alpha);
}

/// The global axes as the camera sees them, in the bottom left corner: X red, Y green, Z
/// blue, each arm pointing where that axis points in the picture.
void PaintAxisMarker(cairo_t* cr, const View& view, int width, int height) {
  // At most 12% of the shorter side: 800×600 keeps 26, 160×120 gets 14.4; a shorter side under
  // about 34 pixels gets no marker.
  const Real length = std::min(kAxisLength, 0.12 * std::min(width, height));
  if (length < 4.0) return;
  // The arms' common origin, with y counted down from the top edge.
  const Real ox = kAxisMargin + length, oy = height - kAxisMargin - length;
  struct Arm {
    Vector axis, colour;
    const char* label;
  } arms[] = {{Vector(1, 0, 0), picture::kAxisX, "X"},
              {Vector(0, 1, 0), picture::kAxisY, "Y"},
              {Vector(0, 0, 1), picture::kAxisZ, "Z"}};
  // Arms pointing away from the viewer first, so the nearer ones stay on top.
  std::sort(std::begin(arms), std::end(arms), [&](const Arm& a, const Arm& b) {
    // The arm pointing most along forward, away from the viewer, comes first and is painted under
    // the others.
    return Dot(a.axis, view.forward) > Dot(b.axis, view.forward);
  });
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, std::max(7.0, length * 0.4));
  for (const Arm& arm : arms) {
    const Real dx = Dot(arm.axis, view.right) * length;
    // Negated because picture rows grow downward while the view's up points upward.
    const Real dy = -Dot(arm.axis, view.up) * length;
    SetRgb(cr, arm.colour);
    cairo_set_line_width(cr, 2.0);
    cairo_move_to(cr, ox, oy);
    cairo_line_to(cr, ox + dx, oy + dy);
    cairo_stroke(cr);
    // The label sits a quarter past the arm's tip, nudged left and down to centre it roughly on
    // that point.
    cairo_move_to(cr, ox + dx * 1.25 - 3.0, oy + dy * 1.25 + 4.0);
    cairo_show_text(cr, arm.label);
  }
}

/// A key in the top left corner: a swatch and a name for each kind of thing the picture
/// shows.
void PaintLegend(cairo_t* cr, const std::vector<std::pair<Vector, String>>& entries) {
  if (entries.empty()) return;
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kLegendText);
  Real textWidth = 0.0;
  for (const auto& [colour, name] : entries) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, name.c_str(), &extents);
    // The box fits the widest name, measured by its advance.
    textWidth = std::max(textWidth, extents.x_advance);
  }
  const Real swatch = kLegendText;
  // Margin, swatch, margin, text, margin.
  const Real boxWidth = 3 * kLegendMargin + swatch + textWidth;
  // Rows are kLegendLine apart but the last row is only a swatch tall. Example: 4 entries give 20
  // + 68 − 5 = 83 pixels.
  const Real boxHeight = 2 * kLegendMargin + kLegendLine * entries.size() - (kLegendLine - swatch);
  SetRgb(cr, Vector(0.0), 0.45);
  cairo_rectangle(cr, kLegendMargin, kLegendMargin, boxWidth, boxHeight);
  cairo_fill(cr);
  Real y = 2 * kLegendMargin;
  for (const auto& [colour, name] : entries) {
    SetRgb(cr, colour);
    cairo_rectangle(cr, 2 * kLegendMargin, y, swatch, swatch);
    cairo_fill(cr);
    SetRgb(cr, Vector(0.95));
    // Text baseline 2 pixels above the swatch's bottom edge.
    cairo_move_to(cr, 3 * kLegendMargin + swatch, y + swatch - 2.0);
    cairo_show_text(cr, name.c_str());
    y += kLegendLine;
  }
}

/// What the legend names: the kinds of things in this picture, each with its colour (for
/// the plug-ins' drawing, the pen each kind used first).
std::vector<std::pair<Vector, String>> LegendEntries(bool meshes, bool wireframe,
                                                     const std::vector<DrawCommand>& drawing) {
  std::vector<std::pair<Vector, String>> entries;
  if (meshes) entries.emplace_back(wireframe ? kEdge : kMesh, "mesh");
  // A name already listed is skipped, so each kind keeps the colour of its first command.
  auto add = [&](const Vector& colour, const String& name) {
    for (const auto& entry : entries) {
      if (entry.second == name) return;
    }
    entries.emplace_back(colour, name);
  };
  for (const DrawCommand& c : drawing) {
    // Checked in this order: handles, then falloffs, then anything drawn for a null, and all else
    // counts as a gizmo.
    if (c.kind == DrawCommand::Kind::Handle) {
      add(c.colour, "handle");
    } else if (c.falloff) {
      add(picture::kFalloff, "falloff");
    } else if (c.object && c.object->GetType() == Onull) {
      add(c.colour, "null");
    } else {
      add(c.colour, "gizmo");
    }
  }
  // The axis entries are always appended, so the list RenderScene passes is never empty.
  entries.emplace_back(picture::kAxisX, "X axis");
  entries.emplace_back(picture::kAxisY, "Y axis");
  entries.emplace_back(picture::kAxisZ, "Z axis");
  return entries;
}

// These let unique_ptr release the cairo surface and context also when a failure throws out of
// WriteWith's callback.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

}  // namespace

String PictureFormat(const String& path) {
  const size_t dot = path.rfind('.');
  // A name without a dot has no format.
  if (dot == String::npos) return {};
  String extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The extension is compared lowercased, so "scene.PNG" gives "png".
  return extension == "png" || extension == "svg" ? extension : String();
}

bool ParseSize(const String& text, int* width, int* height) {
  const size_t x = text.find_first_of("xX");
  if (x == String::npos) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto w = std::from_chars(begin, begin + x, *width);
  const auto h = std::from_chars(begin + x + 1, end, *height);
  // Both numbers must use up their whole part, so "800x600" passes while "800 x600", "800x" and
  // "800x600px" fail; values too large for int fail in from_chars.
  return w.ec == std::errc() && w.ptr == begin + x && h.ec == std::errc() && h.ptr == end &&
         *width >= 1 && *height >= 1 && *width <= kMaxPictureSide && *height <= kMaxPictureSide;
}

// Perspective division: the offsets along right and up are divided by the depth and scaled by
// focal. Example: focal 822, a point 1 unit right at depth 10 lands 82.2 pixels right of centre.
bool View::Project(const Vector& p, Real* x, Real* y, Real* depth) const {
  const Vector d = p - eye;
  *depth = Dot(d, forward);
  // depth is stored even when the point is rejected.
  if (*depth <= near) return false;
  *x = centreX + Dot(d, right) / *depth * focal;
  *y = centreY - Dot(d, up) / *depth * focal;
  return true;
}

View FrameView(const SceneCamera& camera, const std::vector<Vector>& bounds, int width,
               int height) {
  // With no points the box shrinks to the origin and the radius falls back to 1.
  Vector low(0.0), high(0.0);
  if (!bounds.empty()) {
    low = high = bounds.front();
    for (const Vector& p : bounds) {
      low = Vector(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
      high = Vector(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
  }
  const Vector centre = (low + high) * 0.5;
  const Real radius = std::max(Len(high - low) * 0.5, 1.0);
  const Real fov = camera.fov.value_or(kDefaultFov);
  const Real aspect = static_cast<Real>(width) / height;

  View view;
  const Vector target = camera.target.value_or(centre);
  // From the front, above and to the right unless the scene places the camera.
  const Vector away =
      camera.position ? *camera.position - target : Normalized(Vector(0.55, 0.65, -1.0));
  view.forward = Normalized(-away);
  Vector worldUp(0, 1, 0);
  // Looking straight along Y would make the cross product zero, so Z serves as up instead.
  if (Len(Cross(worldUp, view.forward)) < 1e-9) worldUp = Vector(0, 0, 1);
  view.right = Normalized(Cross(worldUp, view.forward));
  // Recomputed from forward and right, so the three axes are perpendicular to each other.
  view.up = Cross(view.forward, view.right);
  if (camera.position) {
    view.eye = *camera.position;
  } else {
    // The nearest distance along `away` at which every point lies inside the picture, with
    // a margin.
    const Real tanV = std::tan(fov * 0.5) * 0.92;
    const Real tanH = tanV * aspect;
    Real distance = radius * 0.1;
    for (const Vector& p : bounds) {
      const Vector d = p - target;
      const Real depth = Dot(d, view.forward);
      // With the eye at distance D behind the target, p lies at depth D + depth and fits sideways
      // when |right offset| ≤ tanH × (D + depth), hence D ≥ |offset| / tanH − depth; the next line
      // does the same vertically, and the third keeps each point at least 0.05 radius in front.
      distance = std::max(distance, std::abs(Dot(d, view.right)) / tanH - depth);
      distance = std::max(distance, std::abs(Dot(d, view.up)) / tanV - depth);
      distance = std::max(distance, radius * 0.05 - depth);
    }
    view.eye = target - view.forward * distance;
  }
  // Pixels per unit at depth 1, so the field of view spans the picture height. Example: height 600
  // and fov 0.7 give 300 / tan 0.35 ≈ 822.
  view.focal = height * 0.5 / std::tan(fov * 0.5);
  view.centreX = width * 0.5;
  view.centreY = height * 0.5;
  // The near distance scales with the scene: one ten-thousandth of its radius or of the eye's
  // distance from the target, whichever is larger.
  view.near = std::max(radius, Len(view.eye - target)) * 1e-4;
  return view;
}

std::vector<DrawCommand> CollectDrawing(const Scene& scene) {
  BaseDraw bd;
  BaseDocument* doc = scene.Document();
  const std::vector<BaseObject*> objects = TreeOrder(doc);
  // The handle pass runs over every object after the object pass has run over all of them, so all
  // handles follow all object drawing.
  for (const LONG pass : {DRAWPASS_OBJECT, DRAWPASS_HANDLES}) {
    for (BaseObject* op : objects) {
      auto* data = dynamic_cast<ObjectData*>(op->GetNodeData());
      if (data) {
        BaseDrawHelp bh(&bd, op);
        // bd is told the pass and the object before each Draw, so each command it records belongs
        // to them.
        bd.BeginPass(pass, op);
        data->Draw(op, pass, &bd, &bh);
      } else if (op->IsInstanceOf(Ofalloffbase) && pass == DRAWPASS_OBJECT) {
        C4D_Falloff* falloff = C4D_Falloff::Alloc();
        if (!falloff) continue;
        // Falloff objects draw through a falloff set up from their own container, in the object
        // pass only; the falloff is freed whether or not InitFalloff succeeds.
        if (falloff->InitFalloff(op->GetDataInstance(), doc, FalloffPlacement(op))) {
          BaseDrawHelp bh(&bd, op);
          bd.BeginPass(pass, op);
          falloff->Draw(&bd, &bh, pass, op->GetDataInstance());
        }
        C4D_Falloff::Free(falloff);
      }
    }
  }
  return bd.Commands();
}

void RenderScene(const Scene& scene, const RenderOptions& options, OutputFiles& files) {
  const String format = PictureFormat(options.out);
  // The format is checked before any scene work is done.
  if (format.empty()) throw CliError(kExitUsage, options.out + ": expected a .png or .svg file");
  const std::vector<MeshPoints> meshes = CollectMeshes(scene);
  std::vector<DrawCommand> drawing = CollectDrawing(scene);

  std::vector<Vector> bounds;
  for (const MeshPoints& mesh : meshes)
    bounds.insert(bounds.end(), mesh.global.begin(), mesh.global.end());
  // Circles count by all their points, lines by both ends, and handles by their position.
  for (const DrawCommand& c : drawing) {
    if (c.kind == DrawCommand::Kind::Circle) {
      const std::vector<Vector> points = CirclePoints(c.circle);
      bounds.insert(bounds.end(), points.begin(), points.end());
    } else {
      bounds.push_back(c.a);
      if (c.kind == DrawCommand::Kind::Line) bounds.push_back(c.b);
    }
  }
  const View view = FrameView(scene.Camera(), bounds, options.width, options.height);
  Real crossSize = 1.0;
  if (!bounds.empty()) {
    Vector low = bounds.front(), high = bounds.front();
    for (const Vector& p : bounds) {
      low = Vector(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
      high = Vector(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    // Crosses are 1/40 of the bounds' diagonal, at least 1. Example: a diagonal of 200 gives 5.
    // The bounds do not include the crosses themselves.
    crossSize = std::max(Len(high - low) / 40.0, 1.0);
  }
  // Crosses go under the plug-ins' drawing, which stays on top.
  std::vector<DrawCommand> crosses = NullCrosses(scene, crossSize);
  drawing.insert(drawing.begin(), crosses.begin(), crosses.end());

  files.WriteWith(options.out, [&](const String& temporary) {
    // The SVG surface writes into the temporary file as it is drawn; the PNG surface is an image
    // in memory written out at the end.
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        format == "svg"
            ? cairo_svg_surface_create(temporary.c_str(), options.width, options.height)
            : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, options.width, options.height));
    auto fail = [&](cairo_status_t status) {
      throw CliError(kExitOutput,
                     options.out + ": cannot write: " + cairo_status_to_string(status));
    };
    // cairo reports a failed creation through the surface's status, which is checked here.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
      fail(cairo_surface_status(surface.get()));
    }
    {
      std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
      cairo_set_source_rgb(cr.get(), kBackground.x, kBackground.y, kBackground.z);
      cairo_paint(cr.get());
      PaintMeshes(cr.get(), view, meshes, options.wireframe);
      PaintDrawing(cr.get(), view, drawing);
      PaintAxisMarker(cr.get(), view, options.width, options.height);
      if (options.legend) {
        PaintLegend(cr.get(), LegendEntries(!meshes.empty(), options.wireframe, drawing));
      }
      // cairo's context errors persist, so one check after all painting catches a failure in any
      // step.
      if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) fail(cairo_status(cr.get()));
    }
    if (format == "png") {
      const cairo_status_t status = cairo_surface_write_to_png(surface.get(), temporary.c_str());
      if (status != CAIRO_STATUS_SUCCESS) fail(status);
    } else {
      // Finishing flushes the SVG into the temporary file; its status is checked afterwards.
      cairo_surface_finish(surface.get());
      if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        fail(cairo_surface_status(surface.get()));
      }
    }
  });
}

}  // namespace kwcli

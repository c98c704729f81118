// The state of one DXF reading: the group tokenizer (reader.cpp), the
// structure it fills (header values, layers, blocks, the entity being read)
// and the drawing stage that turns entities into paths (draw.cpp).
#pragma once

#include "dxf_internal.h"

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trazalia::dxf::detail {

struct LayerInfo {
  std::string name;       // UTF-8, as shown
  std::uint32_t rgb = 0;  // resolved colour
  bool frozen = false;
  bool off = false;
  int out = -1;  // index in Drawing::layers once a path uses it
};

struct Block {
  std::string name;
  Vec3 base;
  int flags = 0;
  bool badBase = false;  // the base point is out of range: INSERTs of it are damaged
  std::vector<Entity> entities;
};

// What one copy of a block expands to, worked out once for all blocks
// (ReaderState::analyseBlocks): the points and numbers its entities carry in
// the file (two per line, one per vertex, control point, fit point, knot or
// weight, a few per arc: what drawing a copy handles, drawn or not), counted
// through nested INSERTs and their arrays, and the entity instances drawing
// it visits. Blocks that insert each other form one group (a strongly
// connected component of the INSERT graph); an INSERT from a block into its
// own group is recursive and never expanded, so the expansion of any block
// is a walk down a graph without cycles and these figures are exact for it
// (but for the depth limit, which only cuts them; saturating at kHugeCount).
struct BlockSize {
  std::uint64_t points = 0;
  std::uint64_t visits = 0;
  std::uint32_t group = 0;
};
inline constexpr std::uint64_t kHugeCount = std::uint64_t{1} << 62;

// Where an entity is drawn: the map from its block's coordinates to world
// coordinates, what layer "0" and BYBLOCK mean there, how deep it is.
struct Context {
  Affine xf;
  LayerInfo* layer0 = nullptr;
  std::uint32_t byBlock = 0;
  int depth = 0;
  int block = -1;  // the block whose entities these are; −1 in the ENTITIES section
};

enum class Section { None, Header, Tables, Blocks, Entities, Other };

struct ReaderState {
  explicit ReaderState(const Options& o) : opt(o), sink(out, o.maxPoints) {
    work.curveCap = o.maxCurveSteps;
    work.totalCap = o.maxTotalCurveSteps;
  }

  Options opt;
  Drawing out;
  PathSink sink;
  bool stopped = false;

  // ---- tokenizer (reader.cpp)
  std::string carry;
  bool expectCode = true;
  int code = 0;
  std::uint64_t lineNo = 0;
  bool sawGroup = false;  // the first group was read (and was a SECTION)
  bool sawEof = false;
  void feedBytes(const std::uint8_t* data, std::size_t n);
  void onLine(std::string_view line);
  void onGroup(int code, std::string_view value);
  void onZero(std::string_view name);
  void finishInput();
  void fail(std::string message);

  // ---- structure
  Section section = Section::None;
  bool awaitingSectionName = false;
  std::string headerVar;
  std::string acadver;
  bool utf8 = false;  // names are UTF-8 (R2007 and later)

  // tables
  bool inLayerTable = false;
  bool awaitingTableName = false;
  bool layerRecord = false;
  LayerInfo record;
  std::string recordKey;
  int recordAci = 7;
  std::int64_t recordTrue = -1;
  int recordFlags = 0;
  void commitLayerRecord();

  std::deque<LayerInfo> layers;
  std::unordered_map<std::string, LayerInfo*> layerByKey;
  LayerInfo* layerNamed(std::string_view raw);
  std::string lastLayerRaw;
  LayerInfo* lastLayer = nullptr;

  // blocks
  std::vector<Block> blocks;
  std::unordered_map<std::string, std::size_t> blockByKey;
  bool inBlockHeader = false;
  bool inBlock = false;
  Block block;
  std::size_t storedPoints = 0;
  void commitBlock();
  // Block sizes and groups, worked out at the first INSERT drawn; blocks
  // defined after that (only a malformed file has BLOCKS after ENTITIES) are
  // not kept.
  bool blocksAnalysed = false;
  std::vector<BlockSize> blockSize;
  void analyseBlocks();
  // The block an INSERT expands (−1: none) when drawn in a block (layer "0"
  // counts as visible: it takes the INSERT's layer, which is never frozen
  // once that INSERT is drawn), and the number of array cells it draws.
  int expandedBlock(const Entity& e);
  static std::uint64_t arrayCells(const Entity& e);
  std::uint64_t nominalPoints(const Entity& e);

  // entities
  bool haveEntity = false;
  Entity cur;
  bool inPolyline = false;
  Entity polyline;
  void startEntity(std::string_view name);
  void entityGroup(int code, std::string_view v);
  double checked(int code, std::string_view v);
  void entityDone();
  void deliver(Entity& e);
  bool growVertices(std::size_t more);

  // ---- drawing (draw.cpp)
  std::uint64_t visits = 0;
  CurveWork work;
  std::size_t paperSpace = 0;
  std::map<std::string, std::size_t> skipped;
  void draw(const Entity& e, const Context& ctx);
  void drawArc(const Entity& e, const Context& ctx, std::uint32_t rgb, LayerInfo* layer);
  void drawInsert(const Entity& e, const Context& ctx, LayerInfo* layer, std::uint32_t rgb);
  void drawVertices(const std::vector<Vertex>& v, bool closed, double z, const OutMap& map, bool bulges,
                    std::uint32_t rgb, LayerInfo* layer);
  // After a curve kernel: false when the curve ran out of work, its path
  // then dropped and counted as damaged, or reading stopped when the file's
  // budget is spent.
  bool curveWorkLeft();
  void drawSpline(const Entity& e, const OutMap& map, std::uint32_t rgb, LayerInfo* layer);
  std::uint32_t outLayer(LayerInfo* l);
  void skip(const std::string& kind) { ++skipped[kind]; }
  // Ends the open path (its layer joins the result's layers once it holds a
  // path); a damaged one is counted under `reason`.
  void endPath(bool closed, std::uint32_t rgb, LayerInfo* layer, const char* reason);
  Drawing takeResult();
};

// Names as UTF-8: R2007 and later files are UTF-8 already; older ones are
// read as Windows-1252. "\U+XXXX" escapes become their characters.
std::string decodeName(std::string_view raw, bool utf8);
// ASCII upper case: the key layer and block names match by.
std::string upperKey(std::string_view raw);

}  // namespace trazalia::dxf::detail

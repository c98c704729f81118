// Group bounds in linear time. The canvas library measures a group by
// gathering the two corners of every member with repeated array
// concatenation, which is quadratic: a traced group of 20,000 shapes took
// 2.3 s to make and every layout of it as long again. This installs the same
// computation (the same corners of the same members, the same result for
// every layout type) with one pass over the members.
import { LayoutStrategy, Point, util, type FabricObject, type Group } from 'fabric';

type LayoutContext = Parameters<LayoutStrategy['calcBoundingBox']>[1];
type LayoutResult = ReturnType<LayoutStrategy['calcBoundingBox']>;

/** The top-left and bottom-right corners of the member's unrotated box in the group's plane. */
function objectBounds(destination: Group, object: FabricObject): [Point, Point] {
  const { strokeUniform, strokeWidth, width, height, group: current } = object;
  const t = current && current !== destination
    ? util.calcPlaneChangeMatrix(current.calcTransformMatrix(), destination.calcTransformMatrix())
    : null;
  const centre = t ? object.getRelativeCenterPoint().transform(t) : object.getRelativeCenterPoint();
  const accountForStroke = !(object as unknown as { isStrokeAccountedForInDimensions(): boolean }).isStrokeAccountedForInDimensions();
  const uniform = strokeUniform && accountForStroke
    ? util.sendVectorToPlane(new Point(strokeWidth, strokeWidth), undefined, destination.calcTransformMatrix())
    : new Point(0, 0);
  const scaling = !strokeUniform && accountForStroke ? strokeWidth : 0;
  const size = util
    .sizeAfterTransform(width + scaling, height + scaling, util.multiplyTransformMatrixArray([t, object.calcOwnMatrix()], true))
    .add(uniform)
    .scalarDivide(2);
  return [centre.subtract(size), centre.add(size)];
}

function calcBoundingBox(this: LayoutStrategy, objects: FabricObject[], context: LayoutContext): LayoutResult {
  const { type, target } = context;
  if (type === 'imperative' && context.overrides) return context.overrides;
  if (objects.length === 0) return undefined;
  const corners: Point[] = new Array(objects.length * 2);
  objects.forEach((object, i) => {
    const [a, b] = objectBounds(target, object);
    corners[2 * i] = a;
    corners[2 * i + 1] = b;
  });
  const { left, top, width, height } = util.makeBoundingBoxFromPoints(corners);
  const size = new Point(width, height);
  const centre = new Point(left, top).add(size.scalarDivide(2));
  if (type === 'initialization') {
    return { center: centre, relativeCorrection: new Point(0, 0), size: this.getInitialSize(context as never, { size, center: centre }) };
  }
  return { center: centre.transform(target.calcOwnMatrix()), size };
}

LayoutStrategy.prototype.calcBoundingBox = calcBoundingBox;

// Client-side port compatibility, from the type texts of the node catalog ("DataSet",
// "list[DataSet]", "Union[DataSet, NoneType]", "Any", "dict", "SurrogateModel" ...).
//
//   portAccepts('DataSet', 'list[DataSet]')   // true: a list input takes single data sets
//   portAccepts('SurrogateModel', 'DataSet')  // false
//
// It follows the service's own compatibility rules so that ports can be dimmed while an edge
// is dragged; the service still decides every edge when it is made. Two things the texts do
// not carry: the bases of plug-in classes (taken as unrelated to every other named type, so a
// plug-in subclass of DataSet is dimmed wrongly but still accepted by the service on drop) and
// the difference between the bare List and the named type list, which print alike ("list":
// taken as the bare List, a list input of anything, so nothing is dimmed wrongly there).

export type TypeExpr =
  | { kind: 'any' }
  | { kind: 'named'; name: string }
  | { kind: 'generic'; origin: string; args: TypeExpr[] }
  | { kind: 'union'; members: TypeExpr[] };

const ANY: TypeExpr = { kind: 'any' };
const NONE: TypeExpr = { kind: 'named', name: 'NoneType' };

// Direct bases among the built-in types: bool is an int, nothing else is related.
const BASES: Record<string, string[]> = { bool: ['int'] };
// Widening that the service accepts without a subclass relation.
const HIERARCHY: Record<string, string[]> = {
  DataSet: ['DataSet'],
  Parameter: ['Parameter'],
  int: ['int', 'float'],
  float: ['float'],
  str: ['str'],
  bool: ['bool', 'int'],
  list: ['list'],
  dict: ['dict'],
};

function splitTopLevel(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === '[') depth += 1;
    else if (c === ']') depth -= 1;
    else if (c === ',' && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((part) => part.trim()).filter((part) => part.length > 0);
}

function makeUnion(members: TypeExpr[]): TypeExpr {
  const flat: TypeExpr[] = [];
  for (const member of members) {
    const items = member.kind === 'union' ? member.members : [member];
    for (const item of items) if (!flat.some((seen) => typeEquals(seen, item))) flat.push(item);
  }
  return flat.length === 1 ? (flat[0] as TypeExpr) : { kind: 'union', members: flat };
}

export function parseType(text: string): TypeExpr {
  const trimmed = text.trim();
  const open = trimmed.indexOf('[');
  if (open < 0) {
    if (trimmed === 'Any' || trimmed === '') return ANY;
    if (trimmed === 'list' || trimmed === 'List') return { kind: 'generic', origin: 'list', args: [] };
    if (trimmed === 'Dict') return { kind: 'generic', origin: 'dict', args: [] };
    return { kind: 'named', name: trimmed };
  }
  const head = trimmed.slice(0, open).trim();
  const args = splitTopLevel(trimmed.slice(open + 1, trimmed.lastIndexOf(']'))).map(parseType);
  if (head === 'Union') return makeUnion(args);
  if (head === 'Optional') return makeUnion([...args, NONE]);
  const origin = head === 'List' ? 'list' : head === 'Dict' ? 'dict' : head;
  return { kind: 'generic', origin, args };
}

export function typeEquals(a: TypeExpr, b: TypeExpr): boolean {
  if (a.kind !== b.kind) return false;
  switch (a.kind) {
    case 'any':
      return true;
    case 'named':
      return a.name === (b as { name: string }).name;
    case 'generic': {
      const g = b as { origin: string; args: TypeExpr[] };
      return (
        a.origin === g.origin &&
        a.args.length === g.args.length &&
        a.args.every((arg, i) => typeEquals(arg, g.args[i] as TypeExpr))
      );
    }
    case 'union': {
      const u = b as { members: TypeExpr[] };
      return (
        a.members.length === u.members.length &&
        a.members.every((m) => u.members.some((n) => typeEquals(m, n)))
      );
    }
  }
}

function isNone(t: TypeExpr): boolean {
  return t.kind === 'named' && t.name === 'NoneType';
}

// The non-null member of Optional[X], or null when t is not such a union.
function optionalBase(t: TypeExpr): TypeExpr | null {
  if (t.kind !== 'union' || t.members.length !== 2) return null;
  const rest = t.members.filter((m) => !isNone(m));
  return rest.length === 1 ? (rest[0] as TypeExpr) : null;
}

function isSubclass(a: string, b: string): boolean {
  if (a === b) return true;
  return (BASES[a] ?? []).some((base) => isSubclass(base, b));
}

export function typesCompatible(source: TypeExpr, target: TypeExpr): boolean {
  if (typeEquals(source, target)) return true;
  if (target.kind === 'any' || source.kind === 'any') return true;
  const targetBase = optionalBase(target);
  if (targetBase) return isNone(source) || typesCompatible(source, targetBase);
  if (target.kind === 'union') return target.members.some((m) => typesCompatible(source, m));
  if (optionalBase(source)) return false;
  if (source.kind === 'union') return source.members.every((m) => typesCompatible(m, target));
  if (source.kind === 'named' && target.kind === 'named') {
    if (isSubclass(source.name, target.name)) return true;
    return (HIERARCHY[source.name] ?? []).includes(target.name);
  }
  if (source.kind === 'generic' && target.kind === 'generic') return source.origin === target.origin;
  return false;
}

// The type an edge into this input is compared with: the element type of a list input.
export function comparedInputType(input: TypeExpr): TypeExpr {
  if (input.kind === 'generic' && input.origin === 'list') return input.args[0] ?? ANY;
  return input;
}

// Whether an output of type text `output` may feed an input of type text `input`.
export function portAccepts(output: string, input: string): boolean {
  return typesCompatible(parseType(output), comparedInputType(parseType(input)));
}

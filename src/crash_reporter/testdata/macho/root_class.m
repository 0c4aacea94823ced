/* Root classes need no headers or runtime library. Each class, category and method here is one
   that the metadata walk must name. */
__attribute__((objc_root_class))
@interface FixtureRoot {
  void *isa;
}
+ (int)classValue;
- (int)instanceValue:(int)x;
@end

@implementation FixtureRoot
+ (int)classValue {
  return 42;
}
- (int)instanceValue:(int)x {
  return x + 1;
}
@end

@interface FixtureChild : FixtureRoot
- (int)childValue;
+ (int)make;
@end

@implementation FixtureChild
- (int)childValue {
  return 7;
}
+ (int)make {
  return 3;
}
@end

__attribute__((objc_root_class))
@interface FixtureOther {
  void *isa;
}
- (int)twinOne;
- (int)twinTwo;
@end

@implementation FixtureOther
/* Identical bodies: the linker folds them into one implementation. */
- (int)twinOne {
  return 1234567;
}
- (int)twinTwo {
  return 1234567;
}
@end

@interface FixtureRoot (Extras)
- (int)extraValue;
+ (int)extraClassValue;
@end

@implementation FixtureRoot (Extras)
- (int)extraValue {
  return 11;
}
+ (int)extraClassValue {
  return 12;
}
@end

@interface FixtureOther (Late)
- (int)lateValue;
@end

@implementation FixtureOther (Late)
- (int)lateValue {
  return 13;
}
@end

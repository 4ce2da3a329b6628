export * from './types';
export { mapSequential, filterSequential, mapSync, filterSync, matchesPattern } from './map-filter';
export { reduceSequential, reduceSequentialValue, reduceSyncValue } from './reduce';
export { flowSync, type OperationFailure, type FlowOptions } from './flow';
export { pipeAsync, withLifecycle, fieldFrom, type LifecycleHooks } from './combinators';

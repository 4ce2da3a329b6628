// flowSync builds one record by merging the answers of a list of operations.
import { reduceSyncDescribed } from './reduce';
import type { ErrorStrategy, LateFailure, ValueResult } from './types';

type State = Record<string, unknown>;
type Operation = (state: State) => State;

export interface OperationFailure {
  operation: string;
  error: unknown;
  index: number;
  total?: number;
}

export interface FlowOptions {
  strategy?: ErrorStrategy;
  onError?: (failure: OperationFailure) => unknown;
  onFailure?: (failure: OperationFailure | LateFailure<OperationFailure>) => unknown;
}

const isRecord = (value: unknown): value is State =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

const operationName = (operation: Operation, index: number) => operation.name || `operation-${index}`;

export function flowSync<S extends State = State>(
  operations: Array<(state: S) => Partial<S> & State>,
  options: FlowOptions = {}
): (initialState: S) => ValueResult<S, OperationFailure> {
  if (!Array.isArray(operations)) throw new TypeError('flowSync() requires an array of operations');
  if (!operations.every((operation) => typeof operation === 'function')) {
    throw new TypeError('flowSync() requires every operation to be a function');
  }
  const { strategy = 'collect', onError, onFailure } = options;
  return (initialState: S) => {
    if (!isRecord(initialState)) {
      throw new TypeError('flowSync() requires initialState to be a non-null, non-array object');
    }
    return reduceSyncDescribed<Operation, S, OperationFailure>(
      operations as unknown as Operation[],
      (state, operation, index) => {
        const answer = operation(state);
        if (!isRecord(answer)) {
          throw new TypeError(`Operation ${operationName(operation, index)} must return a non-null, non-array object`);
        }
        return { ...state, ...answer };
      },
      initialState,
      (operation, error, index) => ({ operation: operationName(operation, index), error, index }),
      { strategy, onError, onFailure }
    );
  };
}

/** The alert colour of a toast type; other types show as a plain row. */
export function alertClass(type: string): string {
  switch (type) {
    case 'error':
      return 'alert-error';
    case 'warning':
      return 'alert-warning';
    case 'info':
      return 'alert-info';
    case 'success':
      return 'alert-success';
    default:
      return '';
  }
}
